// The activity calendar: recording, ranges, searching, day states and the
// file it is rebuilt from.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "kivo/kivo.h"
#include "prefs/calendar.h"
#include "prefs_support.h"

namespace {

using kivo::test::PrefsFolder;

// Whole days in seconds, used to place events a set number of days before now(): now() - 7 * kDay
// is expected to land in the "7daysago" range.
constexpr t_atom_long kDay = 86400;

// Symbols are compared by pointer in these tests, as in EXPECT_EQ(kind, S("lesson")), so every
// name goes through gensym.
t_symbol *S(const char *s) { return gensym(s); }

t_atom_long now() { return static_cast<t_atom_long>(systime_seconds()); }

// The count comes back as the pointer-sized return value of object_method and is cast back to an
// integer; a range name the calendar does not know gives 0, as the "nonsense" case expects.
t_atom_long count(const char *range) {
    return reinterpret_cast<t_atom_long>(object_method(calendar_get(), gensym("numitemsinrange"), gensym(range)));
}

// The event is returned through an out-pointer that starts as nullptr, so an index past the last
// event yields nullptr, which the first test checks with index 5.
t_datedevent *nth(const char *range, t_atom_long n) {
    t_datedevent *e = nullptr;
    object_method(calendar_get(), gensym("getnthiteminrange"), gensym(range), n, &e);
    return e;
}

// A fresh calendar in a fresh preferences folder for each test.
class Calendar : public ::testing::Test {
protected:
    // Two real lesson files are written so the recorded pathnames name files in this test's
    // folder; the reset drops any calendar left by an earlier test before init builds one here.
    void SetUp() override {
        std::filesystem::create_directories(prefs.root() / "lessons");
        std::ofstream(prefs.root() / "lessons" / "intro.kivopat") << "{}";
        std::ofstream(prefs.root() / "lessons" / "second.kivopat") << "{}";
        calendar_reset();
        calendar_init();
        ASSERT_NE(calendar_get(), nullptr);
    }
    // Builds a fresh calendar again after dropping this test's events; this runs while the
    // PrefsFolder member still exists, since members are destroyed only after TearDown returns.
    void TearDown() override {
        calendar_reset();
        calendar_init();
    }
    // prefs is declared before lesson and other because members are initialised in declaration
    // order and both strings call prefs.root().
    PrefsFolder prefs;
    const std::string lesson = prefs.root().string() + "/lessons/intro.kivopat";
    const std::string other = prefs.root().string() + "/lessons/second.kivopat";
};

// Three additions of two lessons leave two events: the repeated lesson does not add a third but
// moves behind "Second".
TEST_F(Calendar, TheSameLessonTwiceADayIsOneEventPlacedLast) {
    calendar_addevent(lesson.c_str(), "Intro", S("lesson"), S("lesson"));
    calendar_addevent(other.c_str(), "Second", S("lesson"), S("lesson"));
    calendar_addevent(lesson.c_str(), "Intro", S("lesson"), S("lesson"));
    ASSERT_EQ(count("today"), 2);
    // Indexes are zero-based, so index 1 is the second of the two events of today.
    EXPECT_STREQ(string_getptr(nth("today", 1)->pathname), lesson.c_str());
    EXPECT_EQ(calendar_todayisspecial(), 1);
    // Completing it replaces the "lesson" event.
    calendar_addevent(lesson.c_str(), "Intro", S("lesson"), S("completed_lesson"));
    // The completed kind takes the place of the lesson event, so today still holds two events.
    EXPECT_EQ(count("today"), 2);
    EXPECT_EQ(nth("today", 1)->kind, S("completed_lesson"));
    // Today's state rises from 1 with only plain lessons to 2 once a completed lesson is recorded.
    EXPECT_EQ(calendar_todayisspecial(), 2);
    EXPECT_EQ(nth("today", 5), nullptr);
    // Each recording was written at once.
    EXPECT_NE(prefs.read("kivocalendar.json").find("completed_lesson"), std::string::npos);
}

// Events 7, 10, 20 and 40 days old: the expectations put the 7- and 10-day events in last2weeks,
// the 20-day one alone in last30days, and count none in morethan30days.
TEST_F(Calendar, RangesCountTheirDays) {
    calendar_addevent_at(now() - 7 * kDay, lesson.c_str(), "Intro", S("lesson"), S("lesson"));
    calendar_addevent_at(now() - 10 * kDay, other.c_str(), "Second", S("lesson"), S("lesson"));
    calendar_addevent_at(now() - 20 * kDay, other.c_str(), "Second", S("lesson"), S("lesson"));
    calendar_addevent_at(now() - 40 * kDay, other.c_str(), "Second", S("lesson"), S("lesson"));
    struct Case {
        const char *range;
        t_atom_long n;
    } cases[] = {{"today", 0},      {"yesterday", 0},  {"7daysago", 1},      {"last2weeks", 2},
                 {"last30days", 1}, {"morethan30days", 0}, {"nonsense", 0}};
    // The range name is streamed into the failure message so a failing case names itself.
    for (const Case &c : cases) EXPECT_EQ(count(c.range), c.n) << c.range;
    ASSERT_NE(nth("last2weeks", 1), nullptr);
    // Index 1 of last2weeks is the "Second" event, the one 10 days old, behind the 7-day-old
    // "Intro".
    EXPECT_STREQ(string_getptr(nth("last2weeks", 1)->pathname), other.c_str());
}

TEST_F(Calendar, SearchingWalksTheDaysInTheAskedOrder) {
    calendar_addevent_at(now() - 3 * kDay, lesson.c_str(), "Intro", S("lesson"), S("lesson"));
    calendar_addevent_at(now() - 2 * kDay, lesson.c_str(), "Intro", S("lesson"), S("completed_lesson"));
    calendar_addevent_at(now() - 1 * kDay, lesson.c_str(), "Intro", S("lesson"), S("lesson"));
    t_datetime date;
    t_symbol *kind = nullptr;
    // The lesson is found by its file name alone, not its full path; with flags 0 the newest match
    // (yesterday's) comes back.
    calendar_search("intro.kivopat", S("lesson"), 0, &date, &kind);
    EXPECT_EQ(kind, S("lesson"));
    t_datetime yesterday;
    systime_secondstodate(static_cast<uint64_t>(now() - kDay), &yesterday);
    // Only the day field is compared, with the expected date made by the same conversion from
    // now() - kDay.
    EXPECT_EQ(date.day, yesterday.day);

    // kind is read as well as written: with CALENDAR_SEARCH_KIND the value passed in is the kind
    // to match.
    kind = S("completed_lesson");
    calendar_search("intro.kivopat", S("lesson"), CALENDAR_SEARCH_KIND, &date, &kind);
    EXPECT_EQ(kind, S("completed_lesson"));

    // With CALENDAR_SEARCH_OLDEST_FIRST the walk starts from the oldest day, so the 3-day-old
    // event is found.
    calendar_search("intro.kivopat", S("lesson"), CALENDAR_SEARCH_OLDEST_FIRST, &date, &kind);
    t_datetime first;
    systime_secondstodate(static_cast<uint64_t>(now() - 3 * kDay), &first);
    EXPECT_EQ(date.day, first.day);

    kind = S("completed_lesson");
    // A file never recorded clears kind to nullptr and leaves the date zeroed, year 0.
    calendar_search("missing.kivopat", S("lesson"), CALENDAR_SEARCH_KIND, &date, &kind);
    EXPECT_EQ(kind, nullptr);
    EXPECT_EQ(date.year, 0);
}

// Three events over two days are written to the file, then the calendar is dropped and read back
// from it.
TEST_F(Calendar, ItIsRebuiltFromItsFile) {
    calendar_addevent(lesson.c_str(), "Intro", S("lesson"), S("completed_lesson"));
    calendar_addevent_at(now() - 7 * kDay, other.c_str(), "Second", S("lesson"), S("lesson"));
    calendar_addevent_at(now() - 7 * kDay, lesson.c_str(), "Intro", S("lesson"), S("lesson"));
    calendar_reset();
    calendar_init();
    EXPECT_EQ(count("today"), 1);
    EXPECT_EQ(count("7daysago"), 2);
    EXPECT_EQ(calendar_todayisspecial(), 2);
    t_datedevent *e = nth("today", 0);
    ASSERT_NE(e, nullptr);
    EXPECT_STREQ(string_getptr(e->name), "Intro");
    // type is the third argument of calendar_addevent and is kept apart from the kind given
    // fourth.
    EXPECT_EQ(e->type, S("lesson"));
}

TEST_F(Calendar, OddFilesAndPathsRecordNothing) {
    calendar_reset();
    // The file is written between reset and init so that init reads this content; the first day
    // holds one object entry among odd ones, the second a string instead of an array.
    prefs.write("kivocalendar.json",
                R"({"2020-01-01":[{"pathname":"/x/a.kivopat"},3,{"timestring":"12","pathname":"/x/b"}],)"
                R"("2020-01-02":"nothing"})");
    calendar_init();
    // The first day yields state 1 from what it holds, while the day whose value is not an array
    // reads as 0.
    EXPECT_EQ(calendar_daystate(2020, 1, 1), 1);
    EXPECT_EQ(calendar_daystate(2020, 1, 2), 0);
    // An empty path records nothing for today.
    calendar_addevent("", "Nothing", S("lesson"), S("lesson"));
    EXPECT_EQ(count("today"), 0);
    // Without a calendar nothing is recorded or found.
    calendar_reset();
    calendar_addevent(lesson.c_str(), "Intro", S("lesson"), S("lesson"));
    EXPECT_EQ(calendar_todayisspecial(), 0);
}

} // namespace
