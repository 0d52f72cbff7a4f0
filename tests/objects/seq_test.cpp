// The sequencer "seq": playing at a speed or by ticks, recording, editing,
// printing, the text form and MIDI files, and a read racing the player.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

#include "kivo/kivo.h"
#include "kivo_test.h"
#include "objects/objects_support.h"
#include "objects/seq_support.h"

namespace {

using kivo::test::F;
using kivo::test::L;
using kivo::test::PostCapture;
using kivo::test::S;
using kivo::test::Y;
using namespace kivo::test::objects;

using Lines = std::vector<std::string>;

class Seq : public ::testing::Test {
protected:
    void TearDown() override {
        for (t_object *x : made) object_free(x);
    }
    t_object *seq(std::vector<t_atom> args = {}) {
        t_object *x = make("seq", std::move(args));
        EXPECT_NE(x, nullptr);
        if (x) {
            made.push_back(x);
            taps.on(x, 0, "b");
            taps.on(x, 1, "done");
        }
        return x;
    }
    void send(t_object *x, const char *sel, std::vector<t_atom> args = {}) {
        typedmess(x, S(sel), static_cast<short>(args.size()), args.data());
    }
    Lines run(double ms) {
        Lines heard;
        clock.run_for(ms, taps, heard);
        return heard;
    }
    static Lines texts(PostCapture &posts, long kind) { return posts.texts(kind); }

    Taps taps;
    SeqClock clock;
    std::vector<t_object *> made;
};

// Events at 40, 140 and 340 ms: the start waits for the first event, and
// the rate divides every gap.
TEST_F(Seq, StartPlaysAtTheRateGiven) {
    struct Case {
        const char *name;
        std::vector<t_atom> start; // empty: "bang"
        bool bang;
        Lines want;
    };
    const Lines recorded = {"40 b: int 144", "40 b: int 60", "40 b: int 100", "140 b: int 128", "140 b: int 60",
                            "140 b: int 0",  "340 b: int 144", "340 b: int 62", "340 b: int 90", "340 done: bang"};
    const std::vector<Case> cases = {
        {"bang", {}, true, recorded},
        {"start", {}, false, recorded},
        {"start 0", {L(0)}, false, recorded},
        {"start 1024", {L(1024)}, false, recorded},
        {"start 2048",
         {L(2048)},
         false,
         {"20 b: int 144", "20 b: int 60", "20 b: int 100", "70 b: int 128", "70 b: int 60", "70 b: int 0",
          "170 b: int 144", "170 b: int 62", "170 b: int 90", "170 done: bang"}},
        {"start 512",
         {L(512)},
         false,
         {"80 b: int 144", "80 b: int 60", "80 b: int 100", "280 b: int 128", "280 b: int 60", "280 b: int 0",
          "680 b: int 144", "680 b: int 62", "680 b: int 90", "680 done: bang"}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        t_object *x = seq();
        ASSERT_EQ(load_text(x, "40 144 60 100; 140 128 60 0; 340 144 62 90;"), 0);
        if (c.bang)
            send(x, "bang");
        else
            send(x, "start", c.start);
        EXPECT_EQ(run(800), c.want);
    }
}

TEST_F(Seq, EventsAtOneTimeAndASingleEvent) {
    t_object *x = seq();
    ASSERT_EQ(load_text(x, "0 144 60 100; 0 144 64 100; 10 128 60 0;"), 0);
    send(x, "bang");
    EXPECT_EQ(run(20), (Lines{"0 b: int 144", "0 b: int 60", "0 b: int 100", "0 b: int 144", "0 b: int 64",
                              "0 b: int 100", "10 b: int 128", "10 b: int 60", "10 b: int 0", "10 done: bang"}));

    // One event: played, then the end at once.
    t_object *y = seq();
    ASSERT_EQ(load_text(y, "5 192 3;"), 0);
    send(y, "bang");
    EXPECT_EQ(run(20), (Lines{"5 b: int 192", "5 b: int 3", "5 done: bang"}));

    // An empty sequence does not play; "stop" mid-way ends playing silently.
    t_object *z = seq();
    send(z, "bang");
    EXPECT_TRUE(run(5).empty());
    ASSERT_EQ(load_text(z, "0 144 60 100; 50 128 60 0;"), 0);
    send(z, "bang");
    EXPECT_EQ(run(10), (Lines{"0 b: int 144", "0 b: int 60", "0 b: int 100"}));
    send(z, "stop");
    EXPECT_TRUE(run(100).empty());
}

// A tick stands for 20.83 ms of sequence time; the measured tick interval
// stretches the gaps that the clock still waits for.
TEST_F(Seq, TicksDrivePlaying) {
    t_object *x = seq();
    ASSERT_EQ(load_text(x, "0 144 60 100; 5 128 60 0; 100 144 62 1;"), 0);
    send(x, "start", {L(-1)});
    EXPECT_TRUE(run(200).empty()) << "tick mode waits for ticks";

    send(x, "tick"); // counts only
    EXPECT_TRUE(run(40).empty());
    // Sequence time 20.8: the first event now, the second (5 ms on) after
    // 5 x 40 / 20.83 ms.
    send(x, "tick");
    EXPECT_EQ(run(60), (Lines{"0 b: int 144", "0 b: int 60", "0 b: int 100", "10 b: int 128", "10 b: int 60",
                              "10 b: int 0"}));
    for (int i = 0; i < 3; ++i) send(x, "tick"); // 41.7, 62.5, 83.3
    EXPECT_TRUE(taps.take().empty());
    send(x, "tick"); // 104.2
    EXPECT_EQ(run(1), (Lines{"0 b: int 144", "0 b: int 62", "0 b: int 1", "0 done: bang"}));

    // Ticks while not playing only note the time.
    send(x, "tick");
    EXPECT_TRUE(run(5).empty());
}

TEST_F(Seq, RecordingStampsBytesAndStopClosesASysex) {
    t_object *x = seq();
    send(x, "record");
    run(10);
    for (long b : {0x90, 60, 0xFE, 100}) send(x, "int", {L(b)});
    run(15);
    send(x, "float", {F(128.7)});
    send(x, "int", {L(60)});
    send(x, "int", {L(0)});
    {
        PostCapture posts;
        send(x, "stop");
        EXPECT_TRUE(texts(posts, POST_KIND_POST).empty());
    }
    EXPECT_EQ(events_of(x), (Lines{"(10) 144 60 100", "(25) 128 60 0"}));
    send(x, "int", {L(0x90)}); // not recording: ignored
    EXPECT_EQ(events_of(x).size(), 2u);

    // "append" continues after the last event.
    send(x, "append");
    run(5);
    for (long b : {0x90, 62, 90}) send(x, "int", {L(b)});
    send(x, "stop");
    EXPECT_EQ(events_of(x), (Lines{"(10) 144 60 100", "(25) 128 60 0", "(30) 144 62 90"}));

    // An open sysex at "stop": closed by recording 0xF7.
    send(x, "record");
    for (long b : {0xF0, 1, 2}) send(x, "int", {L(b)});
    {
        PostCapture posts;
        send(x, "stop");
        EXPECT_EQ(texts(posts, POST_KIND_POST), (Lines{"incomplete sysex"}));
    }
    EXPECT_EQ(events_of(x), (Lines{"(0) 240 1 2 247"}));

}

TEST_F(Seq, DelayAndHookMoveTheSequence) {
    t_object *x = seq();
    {
        PostCapture posts;
        send(x, "delay", {L(100)});
        EXPECT_EQ(texts(posts, POST_KIND_WARN), (Lines{"empty"}));
    }
    ASSERT_EQ(load_text(x, "1000 144 60 100; 1500 128 60 0;"), 0);
    {
        PostCapture posts;
        send(x, "delay", {L(0)});
        send(x, "delay", {L(-5000)});
        EXPECT_EQ(texts(posts, POST_KIND_WARN), (Lines{"cannot offset before time 0"}));
    }
    EXPECT_EQ(events_of(x), (Lines{"(1000) 144 60 100", "(1500) 128 60 0"}));
    send(x, "delay", {L(-1000)});
    EXPECT_EQ(events_of(x), (Lines{"(0) 144 60 100", "(500) 128 60 0"}));
    send(x, "hook", {F(2)});
    EXPECT_EQ(events_of(x), (Lines{"(0) 144 60 100", "(1000) 128 60 0"}));
}

TEST_F(Seq, PrintShowsTheFirstSixteenEvents) {
    t_object *x = seq();
    {
        PostCapture posts;
        send(x, "print");
        EXPECT_EQ(texts(posts, POST_KIND_POST), (Lines{"no sequence"}));
    }
    std::string text = "0 144 60 100; 1 192 5; 2 240 1 2 3 247; 3 248;"
                       "4 240 0 1 2 3 4 5 6 7 8 9 10 11 12 13 14 15 16 17 247;";
    for (int i = 0; i < 13; ++i) text += std::to_string(10 + i) + " 128 60 0;";
    ASSERT_EQ(load_text(x, text), 0);
    PostCapture posts;
    send(x, "print");
    Lines want = {"midiseq:", "(0) 144 60 100", "(1) 192 5", "(2) -> sysex start", " -> 1 2 3 247 ",
                  "(3) -> unknown event f8", "(4) -> sysex start", " -> 0 1 2 3 4 5 6 7 8 9 10 11 12 13 14 15 ... 247"};
    for (int i = 0; i < 11; ++i) want.push_back("(" + std::to_string(10 + i) + ") 128 60 0");
    want.push_back("...");
    EXPECT_EQ(texts(posts, POST_KIND_POST), want);
}

// The text form: one message per event, each ended by a semicolon.
TEST_F(Seq, TextReaderRejectsBadMessagesClearly) {
    struct Case {
        const char *text;
        long result;
        Lines events;
        Lines errors;
    };
    const std::vector<Case> cases = {
        {"500 144 60 100;", 0, {"(500) 144 60 100"}, {}},
        {"0 144 60 100; 500 128 60 64", -1, {"(0) 144 60 100"}, {"bad MIDI file (truncated)"}},
        {"0 144 60 100; 10.5 1 2;", -1, {"(0) 144 60 100"},
         {"bad MIDI file (message 2: the time is not an int)"}},
        {"x 144 60 100;", -1, {}, {"bad MIDI file (message 1: the time is not an int)"}},
        {"0 144 256 1;", -1, {}, {"bad MIDI file (message 1: item 2 is not a byte)"}},
        {"0 144 -1 1;", -1, {}, {"bad MIDI file (message 1: item 2 is not a byte)"}},
        {"0 144 60.5 1;", -1, {}, {"bad MIDI file (message 1: item 2 is not a byte)"}},
        {"0 144 sixty 1;", -1, {}, {"bad MIDI file (message 1: item 2 is not a byte)"}},
        {"0 144 60, 1;", -1, {}, {"bad MIDI file (message 1: item 3 is not a byte)"}},
        {"; ; 7;", 0, {}, {}},
        {"", 0, {}, {}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.text);
        t_object *x = seq();
        ASSERT_EQ(load_text(x, "99 144 1 1;"), 0);
        PostCapture posts;
        EXPECT_EQ(load_text(x, c.text), c.result);
        EXPECT_EQ(events_of(x), c.events);
        Lines errors = texts(posts, POST_KIND_ERROR);
        ASSERT_EQ(errors.size(), c.errors.size());
        for (size_t i = 0; i < errors.size(); ++i) EXPECT_NE(errors[i].find(c.errors[i]), std::string::npos) << errors[i];
    }
}

// Bytes of an event left unfinished by recording do not join the first
// event of a text read.
TEST_F(Seq, TextReadStartsFromNothing) {
    t_object *x = seq();
    send(x, "record");
    for (long b : {0x90, 60}) send(x, "int", {L(b)});
    send(x, "stop");
    ASSERT_EQ(load_text(x, "0 100; 5 144 62 100;"), 0);
    EXPECT_EQ(events_of(x), (Lines{"(5) 144 62 100"}));
}

// Times go to seconds and back inside a sequence; written as text they
// must still be the whole milliseconds they were.
TEST_F(Seq, TextFormKeepsWholeMilliseconds) {
    t_object *x = seq();
    ASSERT_EQ(load_text(x, "4165020 144 60 100; 4165021 128 60 64;"), 0);
    for (int round = 0; round < 3; ++round) {
        t_binbuf *b = binbuf_new();
        kivo::seq::text_form(reinterpret_cast<t_seq *>(x), b);
        ASSERT_EQ(kivo::seq::read_text(reinterpret_cast<t_seq *>(x), b), 0);
        freeobject(reinterpret_cast<t_object *>(b));
    }
    EXPECT_EQ(events_of(x), (Lines{"(4165020) 144 60 100", "(4165021) 128 60 64"}));
    PostCapture posts;
    send(x, "print");
    EXPECT_EQ(texts(posts, POST_KIND_POST), (Lines{"midiseq:", "(4165020) 144 60 100", "(4165021) 128 60 64"}));
}

TEST_F(Seq, FilesByNameAndType) {
    ScratchDir dir;
    dir.put("score.txt", "0 144 60 100;\n500 128 60 64;\n");
    dir.put("one.mid", smf_one_note());
    t_object *x = seq({Y(dir.path("score.txt").c_str())});
    EXPECT_EQ(events_of(x), (Lines{"(0) 144 60 100", "(500) 128 60 64"}));

    // A MIDI file replaces the sequence; its note-off stays a note-off.
    send(x, "read", {Y(dir.path("one.mid").c_str())});
    EXPECT_EQ(events_of(x), (Lines{"(0) 144 60 100", "(500) 128 60 64"}));
    load_text(x, "7 144 61 1;");
    {
        PostCapture posts;
        send(x, "read", {Y(dir.path("missing.mid").c_str())});
        EXPECT_EQ(texts(posts, POST_KIND_ERROR).size(), 1u);
        dir.put("bad.mid", "MThd garbage");
        send(x, "read", {Y(dir.path("bad.mid").c_str())});
        const Lines said = texts(posts, POST_KIND_ERROR);
        EXPECT_NE(std::find(said.begin(), said.end(), "bad.mid: can't open: not a MIDI file (no valid header)"),
                  said.end())
            << testing::PrintToString(said);
    }
    EXPECT_EQ(events_of(x), (Lines{"(7) 144 61 1"})) << "a failed read keeps the sequence";

    // "write" picks the form by the name; ".mid" is added to other names.
    load_text(x, "0 144 60 100; 250 128 60 64;");
    send(x, "write", {Y(dir.path("out.txt").c_str())});
    send(x, "write", {Y(dir.path("out").c_str())});
    EXPECT_EQ(dir.names(), (Lines{"bad.mid", "one.mid", "out.mid", "out.txt", "score.txt"}))
        << "no temporary is left behind";
    t_object *y = seq({Y(dir.path("out.txt").c_str())});
    EXPECT_EQ(events_of(y), (Lines{"(0) 144 60 100", "(250) 128 60 64"}));
    send(y, "read", {Y(dir.path("out.mid").c_str())});
    EXPECT_EQ(events_of(y), (Lines{"(0) 144 60 100", "(250) 128 60 64"}));

    // An unwritable text target keeps its old contents.
    dir.put("locked.txt", "1 2 3;");
    std::filesystem::permissions(dir.path("locked.txt"), std::filesystem::perms::owner_read);
    if (::access(dir.path("locked.txt").c_str(), W_OK) != 0) {
        PostCapture posts;
        send(x, "write", {Y(dir.path("locked.txt").c_str())});
        EXPECT_FALSE(texts(posts, POST_KIND_ERROR).empty());
        EXPECT_EQ(dir.get("locked.txt"), "1 2 3;");
    }

    // Without a name a dialog asks; cancelled, nothing happens.
    const long suppress = g_kivo_testing_dialogsuppress;
    g_kivo_testing_dialogsuppress = 1;
    send(x, "read");
    send(x, "write");
    send(x, "dump");
    g_kivo_testing_dialogsuppress = suppress;
    EXPECT_EQ(events_of(x), (Lines{"(0) 144 60 100", "(250) 128 60 64"}));
}

// A MIDI-file read swaps the sequence while another thread keeps stepping
// the player through it; the old sequence must outlive every step that
// reads it (AddressSanitizer reports a use after free otherwise).
// A damaged file named at creation is reported with its reason (a file
// that is not there stays quiet); the object still comes up, empty.
TEST_F(Seq, ADamagedFileNamedAtCreationIsReported) {
    ScratchDir dir;
    std::string cut = smf_one_note();
    cut.resize(cut.size() - 3);
    dir.put("cut.mid", cut);
    PostCapture posts;
    t_object *x = seq({Y(dir.path("cut.mid").c_str())});
    ASSERT_NE(x, nullptr);
    EXPECT_EQ(texts(posts, POST_KIND_ERROR), (Lines{"cut.mid: can't open: damaged MIDI file (a track is cut short)"}));
    EXPECT_EQ(events_of(x), Lines{});
    t_object *y = seq({Y(dir.path("absent.mid").c_str())});
    ASSERT_NE(y, nullptr);
    EXPECT_EQ(texts(posts, POST_KIND_ERROR), Lines{});
}

// A format-0 file of `notes` note-ons of key 60, velocity 100, one tick
// apart in running status (3 bytes each; every one after the first
// retriggers the key, so the sequence holds 2 * notes - 1 events).
std::string smf_many_notes(long notes) {
    std::string track("\x00\x90\x3C\x64", 4);
    for (long i = 1; i < notes; ++i) track += std::string("\x01\x3C\x64", 3);
    track += std::string("\x00\xFF\x2F\x00", 4);
    const uint32_t n = static_cast<uint32_t>(track.size());
    std::string file("MThd\x00\x00\x00\x06\x00\x00\x00\x01\x01\xE0MTrk", 18);
    for (int shift : {24, 16, 8, 0}) file += static_cast<char>(n >> shift);
    return file + track;
}

// A file of a megabyte or more is read on a worker: "read" returns with
// the old sequence in place, and the new one (or the error) arrives
// through the main thread's queue. Freeing the box while it reads is safe.
TEST_F(Seq, LargeFilesAreReadOffTheMainThread) {
    ScratchDir dir;
    dir.put("big.mid", smf_many_notes(400000));
    std::string cut = smf_many_notes(400000);
    cut.resize(cut.size() - 10);
    dir.put("cut.mid", cut);
    t_object *x = seq();
    load_text(x, "7 144 61 1;");
    auto count = [&] {
        auto f = jmidifile_method<t_jmidifile_getnumevents>(reinterpret_cast<t_seq *>(x)->midifile, "getnumevents");
        return f(reinterpret_cast<t_seq *>(x)->midifile);
    };
    auto wait_for_loader = [&] {
        for (int i = 0; i < 3000 && reinterpret_cast<t_seq *>(x)->loader; ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
            sched_dequeue();
        }
        return reinterpret_cast<t_seq *>(x)->loader == nullptr;
    };
    send(x, "read", {Y(dir.path("big.mid").c_str())});
    EXPECT_NE(reinterpret_cast<t_seq *>(x)->loader, nullptr) << "the read goes on in the background";
    ASSERT_TRUE(wait_for_loader());
    EXPECT_EQ(count(), 2 * 400000 - 1);

    PostCapture posts;
    send(x, "read", {Y(dir.path("cut.mid").c_str())});
    ASSERT_TRUE(wait_for_loader());
    EXPECT_EQ(texts(posts, POST_KIND_ERROR), (Lines{"cut.mid: can't open: damaged MIDI file (a track is cut short)"}));
    EXPECT_EQ(count(), 2 * 400000 - 1) << "a failed read keeps the sequence";

    t_object *y = make("seq", {});
    ASSERT_NE(y, nullptr);
    typedmess(y, S("read"), 1, std::vector<t_atom>{Y(dir.path("big.mid").c_str())}.data());
    object_free(y);
}

TEST_F(Seq, ReadRacingThePlayerFreesNothingInUse) {
    ScratchDir dir;
    dir.put("one.mid", smf_one_note());
    t_object *x = seq();
    std::string text;
    for (int i = 0; i < 200; ++i) text += std::to_string(i) + " 144 60 100;";
    ASSERT_EQ(load_text(x, text), 0);
    std::atomic<bool> done{false};
    std::atomic<long> steps{0};
    std::thread player([&] {
        while (!done.load()) {
            // Tick mode: each tick steps the player at once.
            typedmess(x, S("stop"), 0, nullptr);
            t_atom rate = L(-1);
            typedmess(x, S("start"), 1, &rate);
            for (int i = 0; i < 50; ++i) typedmess(x, S("tick"), 0, nullptr);
            steps.fetch_add(1);
        }
    });
    t_atom name = Y(dir.path("one.mid").c_str());
    for (int i = 0; i < 200; ++i) {
        typedmess(x, S("read"), 1, &name);
        if (i % 2) load_text(x, text);
    }
    while (steps.load() < 3) std::this_thread::yield();
    done.store(true);
    player.join();
    taps.take();
}

} // namespace
