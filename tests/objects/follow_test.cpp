// The score follower "follow": matching played pitches against the score,
// the look-ahead and time window, late notes, "next", the note-on parser
// behind playing, and its creation arguments.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "kivo/kivo.h"
#include "kivo_test.h"
#include "objects/objects_support.h"
#include "objects/seq_support.h"

namespace unit_objects_follow_test {

namespace {

using kivo::test::F;
using kivo::test::L;
using kivo::test::PostCapture;
using kivo::test::S;
using kivo::test::Y;
using namespace kivo::test::objects;

using Lines = std::vector<std::string>;

class Follow : public ::testing::Test {
protected:
    void TearDown() override {
        for (t_object *x : made) object_free(x);
    }
    // A follower with the score in message text; outlets tapped "n" and "p".
    t_object *follower(const std::string &score, std::vector<t_atom> args = {}) {
        t_object *x = make("follow", std::move(args));
        EXPECT_NE(x, nullptr);
        if (!x) return nullptr;
        made.push_back(x);
        taps.on(x, 0, "n");
        taps.on(x, 1, "p");
        if (!score.empty()) EXPECT_EQ(load_text(x, score), 0);
        return x;
    }
    void send(t_object *x, const char *sel, std::vector<t_atom> args = {}) {
        typedmess(x, S(sel), static_cast<short>(args.size()), args.data());
    }
    Lines play(t_object *x, long pitch) {
        send(x, "int", {L(pitch)});
        return taps.take();
    }

    Taps taps;
    SeqClock clock;
    std::vector<t_object *> made;
};

const char *kThree = "0 144 60 100; 100 144 62 100; 200 144 64 100;";

TEST_F(Follow, JumpAheadAndAbsorbALateNote) {
    t_object *x = follower(kThree);
    EXPECT_TRUE(play(x, 60).empty()) << "not following yet";
    send(x, "follow", {L(0)});
    EXPECT_EQ(play(x, 60), (Lines{"n: int 1"}));
    EXPECT_EQ(play(x, 64), (Lines{"n: int 2", "n: int 3"}));
    EXPECT_TRUE(play(x, 62).empty()) << "the late 62 is absorbed";
    EXPECT_TRUE(play(x, 62).empty()) << "past the end, nothing matches";

    // A second "follow" starts counting again; "stop" ends following.
    send(x, "follow", {L(0)});
    EXPECT_EQ(play(x, 60), (Lines{"n: int 1"}));
    send(x, "stop");
    EXPECT_TRUE(play(x, 62).empty());

    // "follow 1" expects the second note; a wrong pitch leaves it expected.
    send(x, "follow", {L(1)});
    EXPECT_TRUE(play(x, 61).empty());
    EXPECT_EQ(play(x, 62), (Lines{"n: int 2"}));
    EXPECT_EQ(play(x, 64), (Lines{"n: int 3"}));
}

// With look-ahead 2 and a 150 ms window, a note four places ahead of the
// expected one is found only within 150 ms after the third note examined.
TEST_F(Follow, LookaheadAndWindowLimitTheSearch) {
    struct Case {
        const char *score;
        std::vector<t_atom> args;
        long played;
        Lines want;
    };
    const std::vector<Case> cases = {
        {"0 144 50 1; 10 144 51 1; 20 144 52 1; 170 144 53 1; 180 144 54 1;", {}, 54, {}},
        {"0 144 50 1; 10 144 51 1; 20 144 52 1; 100 144 53 1; 170 144 54 1;", {}, 54,
         {"n: int 1", "n: int 2", "n: int 3", "n: int 4", "n: int 5"}},
        {"0 144 50 1; 10 144 51 1; 20 144 52 1; 100 144 53 1; 171 144 54 1;", {}, 54, {}},
        // Look-ahead 0: only the expected note and the window after it.
        {"0 144 50 1; 500 144 51 1;", {Y("kvt_nofile"), L(0)}, 51, {}},
        {"0 144 50 1; 500 144 51 1;", {Y("kvt_nofile"), L(0), L(600)}, 51, {"n: int 1", "n: int 2"}},
        // Other events are stepped over; a note-on of velocity 0 is no note.
        {"0 176 7 100; 5 144 50 0; 10 144 50 9;", {}, 50, {"n: int 1"}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.score);
        PostCapture quiet; // "couldn't read kvt_nofile"
        t_object *x = follower(c.score, c.args);
        send(x, "follow", {L(0)});
        EXPECT_EQ(play(x, c.played), c.want);
    }
}

TEST_F(Follow, OctavesMatchWithTheFlag) {
    t_object *plain = follower(kThree);
    send(plain, "follow", {L(0)});
    EXPECT_TRUE(play(plain, 72).empty());
    PostCapture quiet;
    t_object *o = follower(kThree, {Y("-o")});
    send(o, "follow", {L(0)});
    EXPECT_EQ(play(o, 72), (Lines{"n: int 1"}));
    EXPECT_EQ(play(o, 50), (Lines{"n: int 2"}));
    EXPECT_EQ(play(o, 64), (Lines{"n: int 3"}));
}

TEST_F(Follow, SkippedNotesExpireAfterTheWindow) {
    // 62 is jumped over at 100; the match at 400 puts it 300 ms behind.
    t_object *x = follower("0 144 60 1; 100 144 62 1; 200 144 64 1; 400 144 65 1; 500 144 62 1;",
                           {Y("kvt_nofile"), L(3)});
    send(x, "follow", {L(0)});
    play(x, 60);
    EXPECT_EQ(play(x, 64), (Lines{"n: int 2", "n: int 3"}));
    EXPECT_EQ(play(x, 65), (Lines{"n: int 4"}));
    EXPECT_EQ(play(x, 62), (Lines{"n: int 5"})) << "too old to absorb: the score's next 62 matches";
}

TEST_F(Follow, NextStepsThroughTheScore) {
    t_object *x = follower(kThree);
    {
        PostCapture posts;
        send(x, "next");
        const Lines errors = posts.texts(POST_KIND_ERROR);
        ASSERT_EQ(errors.size(), 1u);
        EXPECT_NE(errors[0].find("next: need to turn on follow"), std::string::npos);
    }
    send(x, "follow", {L(0)});
    send(x, "next");
    EXPECT_EQ(taps.take(), (Lines{"p: int 60", "n: int 1"}));
    EXPECT_EQ(play(x, 62), (Lines{"n: int 2"}));
    send(x, "next");
    EXPECT_EQ(taps.take(), (Lines{"p: int 64", "n: int 3"}));
    PostCapture posts;
    send(x, "next");
    EXPECT_EQ(taps.take(), (Lines{"n: int 3"}));
    EXPECT_EQ(posts.texts(POST_KIND_POST), (Lines{"end of score"}));
    // Past the end it says so once, however far "follow" asks to go.
    send(x, "follow", {L(5)});
    EXPECT_EQ(posts.texts(POST_KIND_POST), (Lines{"still end of score"}));
    send(x, "follow", {L(2000000000)});
    EXPECT_EQ(posts.texts(POST_KIND_POST), (Lines{"still end of score"}));
    EXPECT_EQ(play(x, 64), Lines{});
}

TEST_F(Follow, PlayingSendsTheScorePitchesAndRecordingTakesNotes) {
    t_object *x = follower("0 144 60 100; 0 128 60 0; 10 144 62 0; 20 145 64 1; 20 176 7 7;");
    send(x, "bang");
    Lines heard;
    clock.run_for(30, taps, heard);
    // Note-ons of any channel and velocity; the controller is not a note.
    EXPECT_EQ(heard, (Lines{"0 p: int 60", "10 p: int 62", "20 p: int 64"}));

    send(x, "record");
    send(x, "int", {L(60)});
    send(x, "float", {F(190.5)}); // 190 & 127
    send(x, "stop");
    EXPECT_EQ(events_of(x), (Lines{"(0) 144 60 60", "(0) 144 62 60"}));
}

TEST_F(Follow, CreationArguments) {
    ScratchDir dir;
    dir.put("score.txt", kThree);
    struct Case {
        std::vector<t_atom> args;
        Lines errors;
        long events;
    };
    const std::string score = dir.path("score.txt");
    const std::vector<Case> cases = {
        {{}, {}, 0},
        {{Y(score.c_str())}, {}, 3},
        {{Y("-o"), Y(score.c_str()), L(1), L(20)}, {}, 3},
        {{Y("kvt_missing.txt")}, {"couldn't read kvt_missing.txt"}, 0},
        {{L(3)}, {"bad filename"}, 0},
        {{Y(score.c_str()), F(1.5)}, {"third arg needs an integer"}, 3},
        {{Y(score.c_str()), L(1), Y("w")}, {"fourth arg needs an integer"}, 3},
    };
    for (const Case &c : cases) {
        PostCapture posts;
        t_object *x = follower("", c.args);
        ASSERT_NE(x, nullptr);
        Lines errors = posts.texts(POST_KIND_ERROR);
        ASSERT_EQ(errors.size(), c.errors.size()) << (errors.empty() ? "" : errors[0]);
        for (size_t i = 0; i < errors.size(); ++i) EXPECT_NE(errors[i].find(c.errors[i]), std::string::npos);
        EXPECT_EQ(static_cast<long>(events_of(x).size()), c.events);
        EXPECT_EQ(outlet_count(x), 2);
        EXPECT_EQ(inlet_count(x), 0) << "the private inlet is not one of the box's";
    }
}

} // namespace

}  // namespace unit_objects_follow_test
