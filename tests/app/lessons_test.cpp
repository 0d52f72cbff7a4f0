// Lesson files, their order and states, the player's and panels' geometry,
// the Examples filter and tour files, read the way Kivo reads them.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "docs/docs_internal.h"
#include "docs/lessons.h"
#include "kivo/jgraphics.h"
#include "kivo/jpatcher.h"
#include "kivo/path.h"
#include "prefs/calendar.h"
#include "tests/support/kivo_test.h"

extern "C" {
long tourguide_stopcount(t_object *guide);
void tourguide_size(t_object *guide, long *w, long *h);
}

namespace {

using kivo::test::S;
namespace fs = std::filesystem;

// Each test gets its own empty folder under the system temp directory, named from the process id
// and the test's name, so tests in one run and parallel runs never share lesson files; TearDown
// removes the folder and everything written into it.
class Lessons : public ::testing::Test {
protected:
    void SetUp() override {
        dir_ = fs::temp_directory_path() / ("kivo-lessons-" + std::to_string(::getpid()) + "-" +
                                            ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::create_directories(dir_);
    }
    void TearDown() override { fs::remove_all(dir_); }
    // Writes text to a path relative to the test folder and creates any missing parent folders
    // first, so nested lesson layouts can be built in one call.
    void write(const fs::path &rel, const std::string &text) {
        fs::create_directories((dir_ / rel).parent_path());
        std::ofstream(dir_ / rel) << text;
    }
    // Returns the Kivo path id of a folder under the test folder. path_frompathname resolves a
    // file's pathname to its folder's id, so an empty file "x" is created there first; the file
    // name written into name is not used.
    short folder(const fs::path &rel = {}) {
        short path = 0;
        char name[KIVO_PATH_MAX];
        fs::create_directories(dir_ / rel);
        const std::string native = (dir_ / rel / "x").string();
        std::ofstream(native) << "";
        path_frompathname(native.c_str(), &path, name);
        return path;
    }
    // Writes the JSON as a lesson file in the test folder and opens it by bare name relative to
    // that folder's path id.
    t_lesson *read(const std::string &json, const char *name = "l.kivolesson") {
        write(name, json);
        return lesson_open(name, folder(), 0);
    }
    fs::path dir_;
};

// Times are read as minutes:seconds:hundredths, so "1:02:50" is 1 × 60000 + 2 × 1000 + 50 × 10 =
// 62500 ms and "0:01:00" is 1000 ms. A plain number is already milliseconds; any other shape reads
// as 0.
TEST_F(Lessons, TimesReadAsMillisecondsWhateverTheirForm) {
    t_lesson *l = read(R"({"files":{"movie":"m.mov"},"steps":[
        {"start":"1:02:50","stop":62500},{"start":62500.0,"stop":"a:b"},{"stop":"0:01:00"},
        {"start":[1,2],"stop":"1:2"}]})");
    ASSERT_NE(l, nullptr);
    ASSERT_EQ(l->stepcount, 4);
    EXPECT_DOUBLE_EQ(l->steps[0].start, 62500);
    EXPECT_DOUBLE_EQ(l->steps[0].stop, 62500);
    EXPECT_DOUBLE_EQ(l->steps[1].start, 62500);
    EXPECT_DOUBLE_EQ(l->steps[1].stop, 0); // "a:b" is no time
    EXPECT_DOUBLE_EQ(l->steps[2].start, 0); // absent
    EXPECT_DOUBLE_EQ(l->steps[2].stop, 1000);
    EXPECT_DOUBLE_EQ(l->steps[3].start, 0); // a list is no time
    EXPECT_DOUBLE_EQ(l->steps[3].stop, 0);  // two fields are not three
    object_free(l);
}

// A step without a stop ends where the following entry starts, and the last step's stop stays -1.
// Step numbers default to the position counted from 1 unless "number" is given. A movie file sets
// hasmovie.
TEST_F(Lessons, StepsWithoutStopEndAtTheNextStart) {
    t_lesson *l = read(R"({"metadata":{"title":"T","level":"expert"},"files":{"movie":"m.mov","start_patcher":"s.kivopat"},
        "steps":[{"start":0,"comment":"one"},{"start":30000},{"start":60000,"number":9},"not a step"]})");
    ASSERT_NE(l, nullptr);
    ASSERT_EQ(l->stepcount, 4);
    EXPECT_DOUBLE_EQ(l->steps[0].stop, 30000);
    EXPECT_DOUBLE_EQ(l->steps[1].stop, 60000);
    EXPECT_DOUBLE_EQ(l->steps[2].stop, 0); // the next step's start: a non-dictionary reads as defaults
    EXPECT_DOUBLE_EQ(l->steps[3].stop, -1);
    EXPECT_STREQ(l->steps[0].comment->name, "one");
    EXPECT_EQ(l->steps[1].number, 2);
    EXPECT_EQ(l->steps[2].number, 9);
    EXPECT_EQ(l->steps[3].number, 4);
    EXPECT_EQ(l->level, 0); // "expert" is no level
    EXPECT_EQ(l->hasmovie, 1);
    object_free(l);
}

// Each case checks that a field of the wrong type, or an unknown level name, leaves that field at
// its default: level 0, sequence 0, an empty title and no steps. A negative sequence is kept as
// given.
TEST_F(Lessons, MetadataLevelsAndWrongTypes) {
    struct Case {
        const char *json;
        long level, sequence, hasmovie, steps;
        const char *title;
    } cases[] = {
        {R"({"metadata":{"level":"intermediate","sequence":-1,"title":"A"}})", 1, -1, 0, 0, "A"},
        {R"({"metadata":{"level":"advanced","sequence":"x","title":5}})", 2, 0, 0, 0, ""},
        {R"({"metadata":[1,2],"files":"no","steps":7})", 0, 0, 0, 0, ""},
        {R"({"steps":[]})", 0, 0, 0, 0, ""},
        {R"({"steps":[{"start":5}],"metadata":{"topics":"solo"}})", 0, 0, 0, 1, ""},
        {R"({"metadata":{"level":"expert","sequence":4}})", 0, 4, 0, 0, ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.json);
        t_lesson *l = read(c.json);
        ASSERT_NE(l, nullptr);
        EXPECT_EQ(l->level, c.level);
        EXPECT_EQ(l->sequence, c.sequence);
        EXPECT_EQ(l->hasmovie, c.hasmovie);
        EXPECT_EQ(l->stepcount, c.steps);
        EXPECT_STREQ(l->title->name, c.title);
        EXPECT_STREQ(l->start_patcher->name, "");
        object_free(l);
    }
}

// Capture collects posted messages so the errors can be checked; texts(1) is expected to return
// the two error lines, one per failed open, in the order the opens ran.
TEST_F(Lessons, UnreadableFileIsReportedAndOpensNothing) {
    kivo::test::PostCapture capture;
    write("bad.kivolesson", "{ not json");
    EXPECT_EQ(lesson_open("bad.kivolesson", folder(), 0), nullptr);
    EXPECT_EQ(lesson_open("missing.kivolesson", folder(), 0), nullptr);
    const auto errors = capture.texts(1);
    ASSERT_EQ(errors.size(), 2u);
    EXPECT_NE(errors[0].find("lesson bad.kivolesson: can't open"), std::string::npos);
    EXPECT_NE(errors[1].find("lesson missing.kivolesson: can't open"), std::string::npos);
}

TEST_F(Lessons, DrawerWidthIs38PercentAtMost500) {
    EXPECT_EQ(lesson_drawerwidth_for(1440), 500);
    EXPECT_EQ(lesson_drawerwidth_for(1000), 380);
    EXPECT_EQ(lesson_drawerwidth_for(1315), 499);
}

// A name is accepted only if it is non-empty, is not "..", and contains no '/' or '\\' separator.
// A dot inside the name, as in "a.b.kivopat", is allowed.
TEST_F(Lessons, PageAndStopNamesStayInTheirFolder) {
    for (const char *bad : {"", "../x.html", "a/b.html", "..", "sub\\x"}) EXPECT_EQ(lesson_safename(bad), 0) << bad;
    for (const char *good : {"step1.html", "a.b.kivopat", "x"}) EXPECT_EQ(lesson_safename(good), 1) << good;
}

// The harvest walks sub-folders, reads names that merely contain the
// suffix, survives a folder link that loops, and orders the catalogue.
TEST_F(Lessons, CheckFolderFindsOrdersAndEndsLoops) {
    // Builds a lesson file with only a title, a sequence and one topic; -1 marks an unsequenced
    // lesson.
    auto lesson = [](const char *title, int seq, const char *topic) {
        return std::string(R"({"metadata":{"title":")") + title + R"(","sequence":)" + std::to_string(seq) +
               R"(,"topics":[")" + topic + R"("]}})";
    };
    write("three.kivolesson", lesson("three", 3, "synth"));
    write("sub/one.kivolesson", lesson("one", 1, "basics"));
    write("sub/deeper/b.kivolesson.bak", lesson("b", -1, "basics"));
    write("A.kivolesson", lesson("A", -1, "synth"));
    write("notes.txt", "no lesson");
    // A link from sub/loop back to the test folder would make a naive recursive walk never end.
    fs::create_directory_symlink(dir_, dir_ / "sub" / "loop");
    // Running the harvest first resets the catalogue, so "before" counts only the lessons that
    // were already there and the difference isolates this folder's lessons.
    lessonbrowser_harvestnow(); // an empty catalogue and topic table to start from
    const long before = lessonbrowser_lessoncount();
    lesson_checkfolder(folder());
    std::vector<std::string> titles;
    for (long i = 0; i < lessonbrowser_lessoncount(); ++i) {
        t_lesson *l = lessonbrowser_lessonat(i);
        // The catalogue may hold lessons from elsewhere, so only this test's four titles found
        // under a real path are kept, in catalogue order.
        if (std::string(l->filename->name).find("kivolesson") != std::string::npos &&
            l->path != 0 && (l->title == S("A") || l->title == S("b") || l->title == S("one") || l->title == S("three")))
            titles.push_back(l->title->name);
    }
    EXPECT_EQ(lessonbrowser_lessoncount() - before, 4);
    // Unsequenced lessons come first, ordered by title ("A" before "b"), then the others by
    // sequence (one = 1, three = 3). Each title appears once even though the loop link leads back
    // into the folder.
    EXPECT_EQ(titles, (std::vector<std::string>{"A", "b", "one", "three"}));
    long n = 0;
    t_symbol **topics = nullptr;
    lesson_gettopics(&n, &topics);
    std::vector<std::string> names;
    for (long i = 0; i < n; ++i) names.push_back(topics[i]->name);
    // lesson_gettopics hands back an array that the caller must free with sysmem_freeptr; it can
    // be null when there are no topics.
    if (topics) sysmem_freeptr(topics);
    EXPECT_NE(std::find(names.begin(), names.end(), "basics"), names.end());
    EXPECT_TRUE(std::is_sorted(names.begin(), names.end()));

    // A harvest keeps a lesson whose work patcher is open until it closes.
    t_lesson *open = lessonbrowser_lessonat(0);
    ASSERT_NE(open, nullptr);
    // A non-null work patcher marks the lesson as open during the next harvest.
    open->workpatcher = &open->ob; // stands for an open work patcher
    // The open lesson survives this harvest as a live "lesson" object flagged as an orphan, but it
    // no longer appears in the catalogue.
    lessonbrowser_harvestnow();
    EXPECT_EQ(object_classname(&open->ob), S("lesson"));
    EXPECT_EQ(open->orphan, 1);
    for (long i = 0; i < lessonbrowser_lessoncount(); ++i) EXPECT_NE(lessonbrowser_lessonat(i), open);
    lesson_closed(open); // the player's part: frees the orphan
}

// The browser's patcher as the catalogue fills it: one level, the topic
// menu ("All" and every topic), and the lesson list, whose rows carry the
// composed description, state, date, badge flag and cover image. A topic
// chosen in the menu filters the list; "All" lists everything again.
TEST_F(Lessons, BrowserFiltersTheListByTopicAndAnswersRowData) {
    write("lt-one.kivolesson", R"({"metadata":{"title":"LT One","description":"Synths","estimated_time":20,
        "sequence":1,"topics":["lt-synth"],"id":"lt.one"},"files":{"coverimage":"lt-cover.png"}})");
    write("lt-two.kivolesson", R"({"metadata":{"title":"LT Two","description":"Plain","sequence":2,
        "topics":["lt-basics"],"id":"lt.two"},"files":{"coverimage":"missing.png"}})");
    t_jsurface *cover = jgraphics_image_surface_create(JGRAPHICS_FORMAT_ARGB32, 13, 10);
    ASSERT_EQ(jgraphics_image_surface_writepng(cover, "lt-cover.png", folder(), 72), 0);
    jgraphics_surface_destroy(cover);
    // Resets the catalogue and then fills it from this folder before the browser is built, so the
    // browser's lists reflect these two lessons.
    lessonbrowser_harvestnow();
    lesson_checkfolder(folder());
    t_object *browser = lessonbrowser_make();
    ASSERT_NE(browser, nullptr);
    t_object *menu = lessonbrowser_getbox(browser, "topicmenu");
    t_object *list = lessonbrowser_getbox(browser, "listbox");
    ASSERT_NE(menu, nullptr);
    ASSERT_NE(list, nullptr);
    auto rect = [](t_object *o) {
        t_rect r{};
        object_attr_get_rect(o, S("patching_rect"), &r);
        return r;
    };
    // Every lesson here is of the first level; without a view the browser
    // lays out a 300 x 600 sidebar.
    EXPECT_DOUBLE_EQ(rect(lessonbrowser_getbox(browser, "header0")).y, 6);
    EXPECT_DOUBLE_EQ(rect(lessonbrowser_getbox(browser, "bar0")).y, 33);
    EXPECT_EQ(object_attr_getlong(lessonbrowser_getbox(browser, "bar1"), S("hidden")), 1);
    EXPECT_DOUBLE_EQ(rect(lessonbrowser_getbox(browser, "topiclabel")).y, 76);
    const t_rect mr = rect(menu);
    EXPECT_DOUBLE_EQ(mr.x, 110);
    EXPECT_DOUBLE_EQ(mr.y, 75);
    const t_rect lr = rect(list);
    EXPECT_DOUBLE_EQ(lr.y, 116);
    EXPECT_DOUBLE_EQ(lr.height, 600 - 116);

    long ntopics = 0;
    t_symbol **topics = nullptr;
    lesson_gettopics(&ntopics, &topics);
    long synth = -1;
    for (long i = 0; i < ntopics; ++i)
        if (topics[i] == S("lt-synth")) synth = i + 1; // after "All"
    if (topics) sysmem_freeptr(topics);
    ASSERT_GT(synth, 0);
    // The menu holds one item per topic plus "All".
    EXPECT_EQ(lessontopicmenu_count(menu), ntopics + 1);

    lessontopicmenu_choose(menu, synth);
    long count = 0;
    // The list answers the getitemcount message by writing the number of rows for the current
    // filter into count.
    object_method(list, S("getitemcount"), &count);
    ASSERT_EQ(count, 1);
    struct Row {
        t_jsurface *image = nullptr;
        t_symbol *title = nullptr, *description = nullptr, *statetext = nullptr, *date = nullptr;
        long state = -1, isnew = -1;
    };
    // getitem takes the row index passed as a pointer and writes the image, texts, state and new
    // flag through the pointers that follow; unset fields keep the Row defaults, so they show what
    // was written.
    auto row = [&](long index) {
        Row r;
        object_method(list, S("getitem"), reinterpret_cast<void *>(index), &r.image, &r.title, &r.description,
                      &r.statetext, &r.date, &r.state, &r.isnew);
        return r;
    };
    Row one = row(0);
    ASSERT_NE(one.title, nullptr);
    EXPECT_STREQ(one.title->name, "LT One");
    // The estimated time is appended to the description as "(N minutes)". A lesson without an
    // estimated time shows the description alone, as "LT Two" shows below.
    EXPECT_STREQ(one.description->name, "Synths (20 minutes)");
    EXPECT_STREQ(one.statetext->name, "Not Started");
    EXPECT_STREQ(one.date->name, "");
    EXPECT_EQ(one.state, LESSON_NOTSTARTED);
    ASSERT_NE(one.image, nullptr);
    EXPECT_EQ(jgraphics_image_surface_get_width(one.image), 13);
    // A row past the end writes nothing but the state.
    Row none = row(5);
    EXPECT_EQ(none.title, nullptr);
    EXPECT_EQ(none.state, 0);

    // A completed lesson shows its date; a remote one is not started by a click.
    t_lesson *l = lessonbrowser_filteredat(browser, 0);
    ASSERT_NE(l, nullptr);
    // Recording a completion event changes the row's state, state text and date the next time the
    // row is read.
    lesson_addevent(l, 1);
    one = row(0);
    EXPECT_EQ(one.state, LESSON_COMPLETED);
    EXPECT_STREQ(one.statetext->name, "Completed");
    EXPECT_STRNE(one.date->name, "");
    l->remote = 1;
    // Clicking a remote lesson's row must not open a work patcher; the remote flag is cleared
    // again afterwards so later checks see a local lesson.
    object_method(list, S("itemclicked"), reinterpret_cast<void *>(0L), nullptr, nullptr);
    EXPECT_EQ(l->workpatcher, nullptr);
    l->remote = 0;

    // Choosing item 0 removes the filter, so the list holds the whole catalogue again.
    lessontopicmenu_choose(menu, 0); // "All"
    object_method(list, S("getitemcount"), &count);
    EXPECT_EQ(count, lessonbrowser_lessoncount());
    bool two = false;
    for (long i = 0; i < count; ++i) {
        Row r = row(i);
        if (r.title == S("LT Two")) {
            two = true;
            EXPECT_STREQ(r.description->name, "Plain"); // no minutes
            EXPECT_EQ(r.image, nullptr);                // its cover is missing
        }
    }
    EXPECT_TRUE(two);
    object_free(browser);
}

TEST_F(Lessons, StatesFollowTheCalendarAndCompletionWins) {
    // Each state below is checked in turn by setting one more flag than the step before, so the
    // order of these steps matters.
    t_lesson *l = read(R"({"metadata":{"title":"Cal"}})", "calendar-state.kivolesson");
    ASSERT_NE(l, nullptr);
    long state = -1;
    t_datetime date{};
    // lesson_status returns 0 while the calendar holds no event for the lesson and 1 once any
    // event exists. Event 0 marks the lesson as started and event 1 marks it as completed;
    // completion outranks an earlier start.
    EXPECT_EQ(lesson_status(l, &date, &state), 0);
    EXPECT_EQ(state, LESSON_NOTSTARTED);
    lesson_addevent(l, 0);
    EXPECT_EQ(lesson_status(l, &date, &state), 1);
    EXPECT_EQ(state, LESSON_STARTED);
    lesson_addevent(l, 1);
    EXPECT_EQ(lesson_status(l, &date, &state), 1);
    EXPECT_EQ(state, LESSON_COMPLETED);
    EXPECT_GT(date.year, 2000);
    // An open work patcher makes the state "in progress". Being remote makes it "not downloaded",
    // and downloading outranks that.
    l->workpatcher = reinterpret_cast<t_object *>(l); // open
    lesson_status(l, nullptr, &state);
    EXPECT_EQ(state, LESSON_INPROGRESS);
    l->workpatcher = nullptr;
    l->remote = 1;
    lesson_status(l, nullptr, &state);
    EXPECT_EQ(state, LESSON_NOTDOWNLOADED);
    l->downloading = 1;
    lesson_status(l, nullptr, &state);
    EXPECT_EQ(state, LESSON_DOWNLOADING);
    EXPECT_STREQ(lesson_statetext(2), "Completed");
    // A state number outside the known range gives an empty text.
    EXPECT_STREQ(lesson_statetext(9), "");
    object_free(l);
}

TEST(LessonGeometry, PlayerTimeAndContent) {
    char text[64];
    // 75500 ms is 75 s, shown as 01:15; 600000 ms is 10:00.
    lessonwindow_timetext(75500, 600000, text, sizeof text);
    EXPECT_STREQ(text, "01:15 / 10:00");
    double cw = 0, ch = 0;
    // With an area of 250 × 275 for a 1280 × 720 movie, the content takes the full width and a
    // height of 250 × 720 / 1280 = 140.625.
    lessonwindow_contentsize(250, 275, 1280, 720, 1, &cw, &ch);
    EXPECT_DOUBLE_EQ(cw, 250);
    EXPECT_DOUBLE_EQ(ch, 140.625);
    // With only 250 in height the content height becomes 116 and the width follows the movie's
    // ratio: 116 × 1280 / 720 ≈ 206.2.
    lessonwindow_contentsize(250, 250, 1280, 720, 1, &cw, &ch);
    EXPECT_DOUBLE_EQ(ch, 116);
    EXPECT_NEAR(cw, 206.2, 0.1);
    // A page lesson keeps the full width.
    lessonwindow_contentsize(250, 250, 640, 800, 0, &cw, &ch);
    EXPECT_DOUBLE_EQ(cw, 250);
}

TEST(LessonGeometry, PanelsAndListRows) {
    double w = 0, h = 0;
    lessondesc_panelsize(2, 3, 15, 0, 0, &w, &h);
    EXPECT_DOUBLE_EQ(w, 220);
    EXPECT_DOUBLE_EQ(h, 92);
    lessondesc_panelsize(1000, 0, 0, 0, 0, &w, &h);
    EXPECT_DOUBLE_EQ(w, 385);
    EXPECT_DOUBLE_EQ(h, 142);
    EXPECT_DOUBLE_EQ(w - 19, 366); // the close button
    lessondesc_panelsize(-1, 0, 0, 0, 0, &w, &h); // no intro drawing
    EXPECT_DOUBLE_EQ(w, 20);
    EXPECT_DOUBLE_EQ(h, 46);

    t_lessonrowgeom g{};
    // The row is 400 wide. The button sits 87 from the right edge (313) and 25 down, and the image
    // 130 from the right edge (270). The title and description take 243, which the second argument
    // narrows by 20 as it shifts the title right by 20.
    lessonlist_rowgeometry(400, 0, &g);
    EXPECT_DOUBLE_EQ(g.titlex, 17);
    EXPECT_DOUBLE_EQ(g.titlew, 243);
    EXPECT_DOUBLE_EQ(g.descw, 243);
    EXPECT_DOUBLE_EQ(g.imagex, 270);
    EXPECT_DOUBLE_EQ(g.buttonx, 313);
    EXPECT_DOUBLE_EQ(g.buttony, 25);
    lessonlist_rowgeometry(400, 1, &g);
    EXPECT_DOUBLE_EQ(g.titlex, 37);
    EXPECT_DOUBLE_EQ(g.titlew, 223);
    // Only points in the button's vertical span count: y = 25 is on the button, while 24 and 70
    // are off it at the same x.
    EXPECT_TRUE(lessonlist_overbutton(400, 400 - 87, 25));
    EXPECT_FALSE(lessonlist_overbutton(400, 400 - 87, 24));
    EXPECT_FALSE(lessonlist_overbutton(400, 400 - 87, 70));
}

TEST(LessonOrder, UnsequencedFirstByTitleThenBySequence) {
    auto make = [](const char *title, long seq) {
        t_lesson *l = lesson_new();
        l->title = S(title);
        l->sequence = seq;
        return l;
    };
    std::vector<t_lesson *> v = {make("x", 3), make("y", 1), make("b", -1), make("A", -1)};
    // A stable sort keeps lessons that compare equal in their input order, so the result depends
    // only on lesson_compare.
    std::stable_sort(v.begin(), v.end(), [](const t_lesson *a, const t_lesson *b) { return lesson_compare(a, b) < 0; });
    std::vector<std::string> order;
    for (t_lesson *l : v) order.push_back(std::string(l->title->name) + ":" + std::to_string(l->sequence));
    EXPECT_EQ(order, (std::vector<std::string>{"A:-1", "b:-1", "y:1", "x:3"}));
    for (t_lesson *l : v) object_free(l);
}

TEST(Examples, FilterHidesLibAndNonPatchers) {
    const t_fourcc fold = KIVO_FOURCC('f', 'o', 'l', 'd'), json = KIVO_FOURCC('J', 'S', 'O', 'N');
    struct Case {
        t_fourcc type;
        const char *name;
        long out;
    } cases[] = {
        {fold, "lib", 1}, {fold, "library", 0}, {fold, "Lib", 0},       {json, "a.kivopat", 0},
        {json, "a.kivohelp", 0}, {0, "d.akvd", 0}, {0, "notes.txt", 1}, {json, "data.json", 1},
    };
    // examples_filter returns 1 to hide an entry. Only a folder named exactly "lib" is hidden (the
    // match is case-sensitive). Patchers, help files and the zero-type .akvd file are kept, while
    // other files are hidden.
    for (const Case &c : cases) EXPECT_EQ(examples_filter(c.type, c.name), c.out) << c.name;
}

TEST_F(Lessons, TourFilesKeepDefaultsForBadValues) {
    struct Case {
        const char *json;
        long w, h, stops;
    } cases[] = {
        {R"({"size":[640],"stops":[{"id":"a"}]})", 800, 600, 1},
        {R"({"size":[640,480,3],"stops":[{"id":"a"},{"id":"b"}]})", 800, 600, 2},
        {R"({"size":[640,480],"stops":"none"})", 640, 480, 0},
        {R"({"title":7,"stops":[1,"x"]})", 800, 600, 2},
    };
    int i = 0;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.json);
        // Each case writes its own file name, so no case reads an earlier case's tour.
        const std::string name = "t" + std::to_string(i++) + ".kivotour";
        write(name, c.json);
        t_atom a;
        // The tour is given as an absolute path built from the test folder.
        atom_setsym(&a, gensym((dir_ / name).string().c_str()));
        // A size is taken only when it holds exactly two numbers; otherwise the tour keeps 800 ×
        // 600. Every entry of a stops array counts as a stop whatever its type, and a stops value
        // that is not an array gives none.
        auto *g = static_cast<t_object *>(object_new_typed(S("box"), S("tourguide"), 1, &a));
        ASSERT_NE(g, nullptr);
        long w = 0, h = 0;
        tourguide_size(g, &w, &h);
        EXPECT_EQ(w, c.w);
        EXPECT_EQ(h, c.h);
        EXPECT_EQ(tourguide_stopcount(g), c.stops);
        object_free(g);
    }
    // A missing tour has no stops, and "bang" opens nothing.
    t_atom a;
    atom_setsym(&a, S("no-such-tour.kivotour"));
    // An unknown tour name still makes an object, one with no stops, so the bang message can be
    // sent to it.
    auto *g = static_cast<t_object *>(object_new_typed(S("box"), S("tourguide"), 1, &a));
    ASSERT_NE(g, nullptr);
    EXPECT_EQ(tourguide_stopcount(g), 0);
    object_method(g, S("bang"));
    object_free(g);
}

} // namespace
