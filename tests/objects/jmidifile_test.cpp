// The hidden "jmidifile" class: standard MIDI files in and out (tick and
// tempo conversion, meta events, one merged track or one per channel, a
// failed write that keeps the old file), events built byte by byte, and
// moving and stretching the events in time.
#include <gtest/gtest.h>

#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <limits>
#include <cmath>
#include <string>
#include <string_view>
#include <vector>

#include <juce_audio_basics/juce_audio_basics.h>

#include "fifo_watchdog.h"
#include "kivo/kivo.h"
#include "objects/midifile_internal.h"
#include "platform/platform.h"

namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<uint8_t>;

// ---- standard MIDI files made by hand

void put32(Bytes &b, uint32_t v) {
    for (int s = 24; s >= 0; s -= 8) b.push_back(static_cast<uint8_t>(v >> s));
}

Bytes smf(int format, int division, const std::vector<Bytes> &tracks) {
    Bytes b = {'M', 'T', 'h', 'd'};
    put32(b, 6);
    for (int v : {format, static_cast<int>(tracks.size()), division}) {
        b.push_back(static_cast<uint8_t>(v >> 8));
        b.push_back(static_cast<uint8_t>(v));
    }
    for (const Bytes &t : tracks) {
        b.insert(b.end(), {'M', 'T', 'r', 'k'});
        put32(b, static_cast<uint32_t>(t.size()));
        b.insert(b.end(), t.begin(), t.end());
    }
    return b;
}

Bytes hex(std::string_view text) {
    Bytes b;
    int hi = -1;
    for (char c : text) {
        int v = c >= '0' && c <= '9' ? c - '0' : c >= 'A' && c <= 'F' ? c - 'A' + 10 : -1;
        if (v < 0) continue;
        if (hi < 0) {
            hi = v;
        } else {
            b.push_back(static_cast<uint8_t>(hi * 16 + v));
            hi = -1;
        }
    }
    return b;
}

const Bytes kTempo120 = hex("00 FF51 03 07A120");
const Bytes kEnd = hex("00 FF2F00");

Bytes cat(std::initializer_list<Bytes> parts) {
    Bytes b;
    for (const Bytes &p : parts) b.insert(b.end(), p.begin(), p.end());
    return b;
}

// ---- a "jmidifile" reached only through its private methods, by name

struct Event {
    double ms;
    Bytes bytes;
    bool operator==(const Event &) const = default;
};

void PrintTo(const Event &e, std::ostream *os) {
    *os << "(" << e.ms << ")";
    for (uint8_t b : e.bytes) *os << " " << int(b);
}


class JMidiFile : public ::testing::Test {
protected:
    void SetUp() override {
        x = jmidifile_new();
        ASSERT_NE(x, nullptr);
        dir = fs::temp_directory_path() / ("jmidifile-" + std::to_string(::getpid()) + "-" +
                                           ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(dir);
        fs::create_directories(dir);
    }
    void TearDown() override {
        kivo::platform::syslog_set_sink({});
        object_free(x);
        fs::remove_all(dir);
    }

    std::string path(const char *name) const { return (dir / name).string(); }
    void put_file(const char *name, const Bytes &b) const {
        std::ofstream out(path(name), std::ios::binary);
        out.write(reinterpret_cast<const char *>(b.data()), std::streamsize(b.size()));
    }
    Bytes file(const char *name) const {
        std::ifstream in(path(name), std::ios::binary);
        return Bytes(std::istreambuf_iterator<char>(in), {});
    }

    long read(const char *name) { return jmidifile_method<t_jmidifile_read>(x, "read")(x, path(name).c_str(), 0); }
    long write(const char *name, long multitrack) {
        return jmidifile_method<t_jmidifile_write>(x, "write")(x, path(name).c_str(), 0, multitrack);
    }
    long add(double ms, uint8_t byte) {
        t_midifile_byte b{ms, byte};
        return jmidifile_method<t_jmidifile_addbyte>(x, "addbyte")(x, &b);
    }
    long count() { return jmidifile_method<t_jmidifile_getnumevents>(x, "getnumevents")(x); }
    std::vector<Event> events() {
        std::vector<Event> out;
        auto getevent = jmidifile_method<t_jmidifile_getevent>(x, "getevent");
        t_midifile_event e{};
        for (long i = 0; getevent(x, i, &e) == 0; ++i) out.push_back({e.time, Bytes(e.bytes, e.bytes + e.size)});
        return out;
    }

    t_object *x = nullptr;
    fs::path dir;
};

// ---- reading

TEST_F(JMidiFile, ReadsFormat0InMillisecondsWithoutMetaEvents) {
    put_file("a.mid", smf(0, 480, {cat({kTempo120, hex("00 903C64  8360 803C40"), kEnd})}));
    ASSERT_EQ(read("a.mid"), 0);
    EXPECT_EQ(events(), (std::vector<Event>{{0, {0x90, 60, 100}}, {500, {0x80, 60, 64}}}));

    // A folder and a name in it give the same file.
    char filename[KIVO_FILENAME_MAX];
    short folder = 0;
    ASSERT_EQ(path_frompathname(path("a.mid").c_str(), &folder, filename), 0);
    t_object *y = jmidifile_new();
    EXPECT_EQ(jmidifile_method<t_jmidifile_read>(y, "read")(y, "a.mid", folder), 0);
    EXPECT_EQ(jmidifile_method<t_jmidifile_getnumevents>(y, "getnumevents")(y), 2);
    object_free(y);
}

// Two tracks, a tempo change at 0.5 s to 60 beats per minute, running
// status: the tracks merge and later ticks last twice as long.
const Bytes kTwoTracks =
    smf(1, 480, {cat({kTempo120, hex("8360 FF51 03 0F4240"), kEnd}),
                 cat({hex("00 903C64  8360 803C40  8360 903E64  8740 3E00"), kEnd})});

TEST_F(JMidiFile, ReadsFormat1MergingTracksAcrossATempoChange) {
    put_file("two.mid", kTwoTracks);
    ASSERT_EQ(read("two.mid"), 0);
    EXPECT_EQ(events(), (std::vector<Event>{{0, {0x90, 60, 100}},
                                            {500, {0x80, 60, 64}},
                                            {1500, {0x90, 62, 100}},
                                            {3500, {0x90, 62, 0}}}));
}

TEST_F(JMidiFile, ReadFailuresLeaveTheSequenceAsItWas) {
    put_file("good.mid", smf(0, 480, {cat({hex("00 903C64"), kEnd})}));
    ASSERT_EQ(read("good.mid"), 0);
    const struct {
        const char *what;
        Bytes bytes;
    } cases[] = {
        {"not a MIDI file", hex("00112233445566778899")},
        {"empty", {}},
        {"track longer than the file", [] {
             Bytes b = smf(0, 480, {cat({hex("00 903C64"), kEnd})});
             b.resize(b.size() - 3);
             return b;
         }()},
        {"division 0", smf(0, 0, {cat({hex("00 903C64"), kEnd})})},
        {"time code with 0 subframes", smf(0, 0xE700, {cat({hex("00 903C64"), kEnd})})},
        {"format 0 with two tracks", smf(0, 480, {kEnd, kEnd})},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        put_file("bad.mid", c.bytes);
        EXPECT_EQ(read("bad.mid"), -1);
        EXPECT_EQ(events(), (std::vector<Event>{{0, {0x90, 60, 100}}}));
    }
    EXPECT_EQ(read("missing.mid"), -1);
    EXPECT_EQ(jmidifile_method<t_jmidifile_read>(x, "read")(x, "", 0), -1);
    EXPECT_EQ(jmidifile_method<t_jmidifile_read>(x, "read")(x, dir.c_str(), 0), -1);
    EXPECT_EQ(count(), 1);
}

// ---- large and tricky files

// Note-ons that are never released (each made the library's pairing scan
// to the end of the sequence), a tempo change between every two of them
// (each made its tick conversion walk every earlier change), and a second
// track so that the tracks are merged.
Bytes crowded_file(size_t events) {
    Bytes notes, tempos;
    for (size_t i = 0; i < events / 2; ++i) {
        notes.insert(notes.end(), {0x01, uint8_t(0x90 | (i % 16)), uint8_t(i % 128), 0x40});
        tempos.insert(tempos.end(), {0x01, 0xFF, 0x51, 0x03, 0x07, uint8_t(0xA1 + i % 16), 0x20});
    }
    return smf(1, 480, {cat({notes, kEnd}), cat({tempos, kEnd})});
}

// The events and times that the library's own reader and pairing give, as
// the reader did before it was replaced.
std::vector<Event> library_reading(const Bytes &file) {
    juce::MemoryInputStream in(file.data(), file.size(), false);
    juce::MidiFile mf;
    if (!mf.readFrom(in)) return {};
    mf.convertTimestampTicksToSeconds();
    juce::MidiMessageSequence merged, seq;
    for (int t = 0; t < mf.getNumTracks(); ++t) merged.addSequence(*mf.getTrack(t), 0.0);
    for (auto *e : merged)
        if (!e->message.isMetaEvent()) seq.addEvent(e->message);
    seq.updateMatchedPairs();
    std::vector<Event> out;
    for (auto *e : seq) {
        const auto &m = e->message;
        out.push_back({m.getTimeStamp() * 1000.0, Bytes(m.getRawData(), m.getRawData() + m.getRawDataSize())});
    }
    return out;
}

TEST_F(JMidiFile, ReadsWhatTheLibrarysReaderReads) {
    const Bytes tricky = smf(
        1, 96,
        {// Retriggered keys, running status, a note-on of velocity 0, a sysex
         // and a note-off and note-on at one tick (the off goes first).
         cat({hex("00 903C64 10 3C50 00 913C64 10 3C00 05 903C40 00 F003 7E7FF7 08 803C00 00 903E64 00 803E00"),
              hex("00 B00740 20 3E10 20 E00040"), kEnd}),
         // Tempo and time signature changes at ticks the first track also
         // uses, two tempos at one tick, and a retrigger across tracks.
         cat({hex("00 FF5103 0F4240 10 FF5804 03021808 00 FF5103 03D090 00 FF5103 07A120"),
              hex("05 903C7F 40 FF5103 1E8480 00 803C00"), kEnd}),
         // A damaged key byte with its high bit set, retriggered.
         cat({hex("30 903E01 30 903E02 00 90C564 01 90C564"), kEnd})});
    put_file("tricky.mid", tricky);
    ASSERT_EQ(read("tricky.mid"), 0);
    const auto expected = library_reading(tricky);
    ASSERT_FALSE(expected.empty());
    EXPECT_EQ(events(), expected);

    const Bytes crowded = crowded_file(2000);
    put_file("crowded.mid", crowded);
    ASSERT_EQ(read("crowded.mid"), 0);
    EXPECT_EQ(events(), library_reading(crowded));
}

// Reading costs in proportion to the events: four times the events may
// not cost eight times the time (the library's reader took 16 times, and
// minutes at this size; the alarm fails a run that never ends).
TEST_F(JMidiFile, ReadingGrowsLinearlyWithTheEvents) {
    put_file("small.mid", crowded_file(100000));
    put_file("large.mid", crowded_file(400000));
    auto best_of_three = [&](const char *name) {
        double best = 1e9;
        for (int i = 0; i < 3; ++i) {
            const auto start = std::chrono::steady_clock::now();
            EXPECT_EQ(read(name), 0);
            best = std::min(best, std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
        }
        return best;
    };
    alarm(120);
    const double small = best_of_three("small.mid"), large = best_of_three("large.mid");
    alarm(0);
    // 200,000 note-ons on 128 keys: all but the first on each key are
    // retriggers, closed by a note-off.
    EXPECT_EQ(count(), 200000 + 200000 - 128);
    EXPECT_LT(large, 8 * small + 0.05) << small << " s for 100k events, " << large << " s for 400k";
}

TEST_F(JMidiFile, FilesBeyondTheLimitsAreRefusedWithTheLimitNamed) {
    auto readerror = [&] { return std::string(jmidifile_method<t_jmidifile_readerror>(x, "readerror")(x)); };
    put_file("good.mid", smf(0, 480, {cat({hex("00 903C64"), kEnd})}));
    ASSERT_EQ(read("good.mid"), 0);
    EXPECT_EQ(readerror(), "");

    // 2,000,001 note-ons in running status, 3 bytes each.
    Bytes notes = hex("00 903C64");
    for (int i = 0; i < 2000000; ++i) notes.insert(notes.end(), {0x00, 0x3C, 0x64});
    put_file("many.mid", smf(0, 480, {cat({notes, kEnd})}));
    EXPECT_EQ(read("many.mid"), -1);
    EXPECT_EQ(readerror(), "more than the limit of 2,000,000 events for MIDI files");

    {
        std::ofstream big(path("big.mid"), std::ios::binary);
        big.seekp((64 << 20) + 10);
        big.put(0);
    }
    EXPECT_EQ(read("big.mid"), -1);
    EXPECT_EQ(readerror(), "larger than the limit of 64 MB for MIDI files");
    // A FIFO would hold the reader (a worker thread, for seq) for ever.
    ASSERT_TRUE(kivo::test::FifoWatchdog::make(path("fifo.mid")));
    {
        kivo::test::FifoWatchdog watch({path("fifo.mid")});
        EXPECT_EQ(read("fifo.mid"), -1);
        EXPECT_FALSE(watch.stop()) << "the reader waited on the FIFO";
    }
    EXPECT_EQ(readerror(), "not a regular file");
    EXPECT_EQ(events(), (std::vector<Event>{{0, {0x90, 60, 100}}})) << "a refused file changes nothing";
}

// ---- writing

TEST_F(JMidiFile, WritesOneTrackAt960TicksAndReadsItBack) {
    add(0, 0x90), add(0, 60), add(0, 100);
    add(500, 0x80), add(500, 60), add(500, 64);
    ASSERT_EQ(write("out.mid", 0), 0);
    EXPECT_EQ(file("out.mid"), hex("4D546864 00000006 0001 0001 03C0 4D54726B 0000000D 00903C64 8740803C40 00FF2F00"));

    t_object *y = jmidifile_new();
    ASSERT_EQ(jmidifile_method<t_jmidifile_read>(y, "read")(y, path("out.mid").c_str(), 0), 0);
    std::vector<Event> back;
    t_midifile_event e{};
    for (long i = 0; jmidifile_method<t_jmidifile_getevent>(y, "getevent")(y, i, &e) == 0; ++i)
        back.push_back({e.time, Bytes(e.bytes, e.bytes + e.size)});
    EXPECT_EQ(back, events());
    object_free(y);
}

TEST_F(JMidiFile, OneTrackWriteIgnoresTheTempoOfTheFileRead) {
    // The tempo events went with the other meta events when it was read,
    // so seconds become ticks at 120 beats per minute.
    put_file("two.mid", kTwoTracks);
    ASSERT_EQ(read("two.mid"), 0);
    ASSERT_EQ(write("one.mid", 0), 0);
    EXPECT_EQ(file("one.mid"), smf(1, 960, {cat({hex("00 903C64  8740 803C40  8F00 903E64  9E00 3E00"), kEnd})}));
}

TEST_F(JMidiFile, MultiTrackWriteKeepsTheTracksAndTheTempoMapOfTheFileRead) {
    put_file("two.mid", kTwoTracks);
    ASSERT_EQ(read("two.mid"), 0);
    ASSERT_EQ(write("multi.mid", 1), 0);
    EXPECT_EQ(file("multi.mid"),
              smf(1, 960, {cat({kTempo120, hex("8740 FF51 03 0F4240"), kEnd}),
                           cat({hex("00 903C64  8740 803C40  8740 903E64  8F00 3E00"), kEnd})}));
}

TEST_F(JMidiFile, MultiTrackWriteSpreadsRecordedEventsByChannel) {
    put_file("kept.mid", smf(1, 960, {cat({kTempo120, kEnd}), cat({hex("00 903C64  8360 803C40"), kEnd})}));
    ASSERT_EQ(read("kept.mid"), 0);
    for (uint8_t b : {0x91, 0x40, 0x64}) add(100, b); // channel 2: a track of its own
    for (uint8_t b : {0x90, 0x3E, 0x50}) add(200, b); // channel 1: joins the kept track
    ASSERT_EQ(write("multi.mid", 1), 0);
    EXPECT_EQ(file("multi.mid"), smf(1, 960, {cat({kTempo120, kEnd}),
                                              cat({hex("00 903C64  8300 3E50  60 803C40"), kEnd}),
                                              cat({hex("8140 914064"), kEnd})}));
}

TEST_F(JMidiFile, MultiTrackWriteWithoutAKeptFile) {
    // Purely recorded: one track per channel used, in channel order.
    for (uint8_t b : {0x99, 0x24, 0x64}) add(0, b);
    for (uint8_t b : {0x90, 0x3C, 0x64}) add(500, b);
    ASSERT_EQ(write("rec.mid", 1), 0);
    EXPECT_EQ(file("rec.mid"), smf(1, 960, {cat({hex("8740 903C64"), kEnd}), cat({hex("00 992464"), kEnd})}));

    // Read from a one-track file and never recorded into: no tracks at all.
    t_object *y = jmidifile_new();
    put_file("one.mid", smf(0, 480, {cat({hex("00 903C64"), kEnd})}));
    ASSERT_EQ(jmidifile_method<t_jmidifile_read>(y, "read")(y, path("one.mid").c_str(), 0), 0);
    ASSERT_EQ(jmidifile_method<t_jmidifile_write>(y, "write")(y, path("none.mid").c_str(), 0, 1), 0);
    EXPECT_EQ(file("none.mid"), smf(1, 960, {}));
    object_free(y);
}

TEST_F(JMidiFile, WriteRefusals) {
    EXPECT_EQ(write("nothing.mid", 0), -1) << "no sequence";
    EXPECT_FALSE(fs::exists(path("nothing.mid")));
    add(0, 0xF8);
    EXPECT_EQ(jmidifile_method<t_jmidifile_write>(x, "write")(x, "", 0, 0), -1) << "no name";
    EXPECT_EQ(jmidifile_method<t_jmidifile_write>(x, "write")(x, dir.c_str(), 0, 0), -1) << "a folder";
    EXPECT_EQ(write("no/such/folder.mid", 0), -1);
}

TEST_F(JMidiFile, FailedWriteLeavesTheOldFile) {
    put_file("old.mid", hex("4F4C44"));
    add(0, 0x90), add(0, 60), add(0, 100);
    // Files may grow to 10 bytes: the write fails part way through.
    rlimit saved{};
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &saved), 0);
    auto *previous = std::signal(SIGXFSZ, SIG_IGN);
    rlimit small = saved;
    small.rlim_cur = 10;
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
    const long r = write("old.mid", 0);
    setrlimit(RLIMIT_FSIZE, &saved);
    std::signal(SIGXFSZ, previous);
    EXPECT_EQ(r, -1);
    EXPECT_EQ(file("old.mid"), hex("4F4C44"));
    EXPECT_EQ(std::distance(fs::directory_iterator(dir), fs::directory_iterator{}), 1) << "a temporary file was left";

    // Also when the folder cannot be written to, for users that honour it.
    if (::geteuid() != 0) {
        fs::permissions(dir, fs::perms::owner_read | fs::perms::owner_exec);
        EXPECT_EQ(write("old.mid", 0), -1);
        fs::permissions(dir, fs::perms::owner_all);
        EXPECT_EQ(file("old.mid"), hex("4F4C44"));
    }
    EXPECT_EQ(write("old.mid", 0), 0);
    EXPECT_EQ(file("old.mid").size(), 14u + 8u + 8u);
}

// ---- events from single bytes

TEST_F(JMidiFile, AddByte) {
    const struct {
        const char *what;
        Bytes in;
        std::vector<long> results; // per byte
        std::vector<Bytes> made;
        std::vector<std::string> log;
    } cases[] = {
        {"note on", hex("903C64"), {0, 0, 3}, {hex("903C64")}, {}},
        {"running status", hex("903C64 3E00"), {0, 0, 3, 0, 2}, {hex("903C64"), hex("903E00")}, {}},
        {"program change", hex("C507"), {0, 2}, {hex("C507")}, {}},
        {"clock", hex("F8"), {1}, {hex("F8")}, {}},
        // No length prefix is read from live system-exclusive bytes.
        {"sysex", hex("F00102F7"), {0, 0, 0, 4}, {hex("F00102F7")}, {}},
        {"status inside an event", hex("903C C0"), {0, 0, 3}, {hex("903CC0")},
         {"jmidifile_addbytes: status byte should be first\n"}},
        {"end sysex without start", hex("F7"), {1}, {hex("F7")},
         {"jmidifile_addbytes: end sysex without start\n"}},
        {"sysex cut by a status byte", hex("F001F802F7"), {0, 0, 0, 0, 2}, {hex("F001")},
         {"jmidifile_addbytes: only used 2 bytes from 5, something needs to be done\n"}},
        {"data without running status", hex("3C"), {0}, {},
         {"jmidifile_addbytes: only used 0 bytes from 1, something needs to be done\n"}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        t_object *y = jmidifile_new();
        std::vector<std::string> log;
        kivo::platform::syslog_set_sink([&](std::string_view t) { log.emplace_back(t); });
        std::vector<long> results;
        t_midifile_byte b{};
        for (uint8_t byte : c.in) {
            b = {250, byte};
            results.push_back(jmidifile_method<t_jmidifile_addbyte>(y, "addbyte")(y, &b));
        }
        kivo::platform::syslog_set_sink({});
        EXPECT_EQ(results, c.results);
        EXPECT_EQ(log, c.log);
        std::vector<Bytes> made;
        t_midifile_event e{};
        for (long i = 0; jmidifile_method<t_jmidifile_getevent>(y, "getevent")(y, i, &e) == 0; ++i) {
            EXPECT_EQ(e.time, 250);
            made.emplace_back(e.bytes, e.bytes + e.size);
        }
        EXPECT_EQ(made, c.made);
        object_free(y);
    }
}

TEST_F(JMidiFile, LongSysexGrowsTheBuffer) {
    add(0, 0xF0);
    for (int i = 0; i < 1000; ++i) ASSERT_EQ(add(i, static_cast<uint8_t>(i & 0x7F)), 0);
    EXPECT_EQ(add(1000, 0xF7), 1002);
    auto ev = events();
    ASSERT_EQ(ev.size(), 1u);
    EXPECT_EQ(ev[0].ms, 1000);
    EXPECT_EQ(ev[0].bytes.size(), 1002u);
    EXPECT_EQ(ev[0].bytes[500], (499 & 0x7F));
}

// ---- time

TEST_F(JMidiFile, EmptyObject) {
    t_midifile_event e{};
    EXPECT_EQ(count(), 0);
    EXPECT_EQ(jmidifile_method<t_jmidifile_getevent>(x, "getevent")(x, 0, &e), -1);
    EXPECT_EQ(jmidifile_method<t_jmidifile_delayevents>(x, "delayevents")(x, 100), -1);
    jmidifile_method<t_jmidifile_scaleevents>(x, "scaleevents")(x, 2); // nothing to do, no crash
    jmidifile_method<t_jmidifile_clear>(x, "clear")(x);
    EXPECT_EQ(count(), 0);
    EXPECT_EQ(write("e.mid", 0), -1);
    // Made by name as well.
    auto *y = static_cast<t_object *>(object_new(gensym("nobox"), gensym("jmidifile")));
    ASSERT_NE(y, nullptr);
    EXPECT_EQ(jmidifile_method<t_jmidifile_getnumevents>(y, "getnumevents")(y), 0);
    object_free(y);
}

TEST_F(JMidiFile, DelayAndScale) {
    auto delay = jmidifile_method<t_jmidifile_delayevents>(x, "delayevents");
    auto scale = jmidifile_method<t_jmidifile_scaleevents>(x, "scaleevents");
    auto times = [&] {
        std::vector<double> t;
        for (const Event &e : events()) t.push_back(e.ms);
        return t;
    };
    add(1000, 0xF8), add(2000, 0xFA);
    const struct {
        const char *what;
        double ms;
        long result;
        std::vector<double> after;
    } delays[] = {
        {"zero", 0, -1, {1000, 2000}},
        {"before time 0", -5000, -1, {1000, 2000}},
        {"not a number", std::nan(""), -1, {1000, 2000}},
        {"later", 250, 0, {1250, 2250}},
        {"earlier, to 0", -1250, 0, {0, 1000}},
    };
    for (const auto &c : delays) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(delay(x, c.ms), c.result);
        EXPECT_EQ(times(), c.after);
    }
    delay(x, 1000);
    scale(x, 1.5);
    EXPECT_EQ(times(), (std::vector<double>{1500, 3000}));
    scale(x, std::numeric_limits<double>::infinity());
    EXPECT_EQ(times(), (std::vector<double>{1500, 3000}));
    scale(x, -1); // the order stays by time
    EXPECT_EQ(events(), (std::vector<Event>{{-3000, {0xFA}}, {-1500, {0xF8}}}));

    jmidifile_method<t_jmidifile_clear>(x, "clear")(x);
    EXPECT_EQ(count(), 0);
    EXPECT_EQ(delay(x, 10), 0) << "an empty sequence moves nowhere";
}

} // namespace
