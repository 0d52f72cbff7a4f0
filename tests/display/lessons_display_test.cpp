// The lesson player over a movie clock without picture, a guided tour in
// its window (stepping, autostop bookkeeping, completion, command filtering
// and stop moves), and the lesson browser in a window's drawer with its
// list rows, hover button and bubble, on a virtual X server.
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "app/mainthread_internal.h"
#include "docs/lessonlist.h"
#include "docs/lessons.h"
#include "patcher/patcher_saving.h"
#include "patcherview/patcherview_internal.h"
#include "kivo/kivo.h"
#include "kivo/path.h"
#include "kivo/registry.h"
#include "kivo_test.h"

extern "C" {
const char *lessonwindow_shown(t_object *player, const char *which);
long tourguide_current(t_object *guide);
t_object *tourguide_window(t_object *guide);
void tourguide_act(t_object *guide, t_symbol *id);
}

namespace {

using kivo::test::S;
namespace fs = std::filesystem;

struct TempDir {
    TempDir() {
        path = fs::temp_directory_path() / ("kivo-lesson-display-" + std::to_string(::getpid()));
        fs::create_directories(path);
    }
    ~TempDir() { fs::remove_all(path); }
    void write(const char *name, const std::string &text) const { std::ofstream(path / name) << text; }
    short id() const {
        write("x", "");
        short p = 0;
        char name[KIVO_PATH_MAX];
        path_frompathname((path / "x").string().c_str(), &p, name);
        return p;
    }
    fs::path path;
};

// Counts the headmaster's announcements for one lesson.
struct Listener {
    t_object ob;
    t_lesson *lesson;
    long count;
};
void listener_notify(Listener *x, t_symbol *, t_symbol *msg, void *, void *data) {
    if (msg == gensym("lesson_status_changed") && data == x->lesson) ++x->count;
}
t_class *listener_class() {
    static t_class *c = [] {
        t_class *k = class_new("lessontest_listener", nullptr, nullptr, sizeof(Listener), nullptr, 0, 0);
        class_addmethod(k, kivo::test::as_method(listener_notify), "notify", AT_CANT, 0);
        class_register(S("nobox"), k);
        return k;
    }();
    return c;
}

void fraction(t_object *content, double f) {
    t_atom a;
    atom_setfloat(&a, f);
    object_method_typed(content, S("pos"), 1, &a, nullptr);
}

TEST(LessonPlayer, StepsTimeTextPrevAndOneCompletion) {
    TempDir dir;
    dir.write("movie.kivolesson", R"({"metadata":{"title":"Movie Lesson","description":"About steps"},
        "files":{"movie":"fake.mov"},
        "steps":[{"start":0,"comment":"first"},{"start":30000,"comment":"second"},{"start":60000,"comment":"third"}]})");
    t_lesson *l = lesson_open("movie.kivolesson", dir.id(), 0);
    ASSERT_NE(l, nullptr);
    t_object *player = lessonwindow_new(l, nullptr);
    ASSERT_NE(player, nullptr);
    t_object *content = object_attr_getobj(player, S("content"));
    ASSERT_NE(content, nullptr);
    object_attr_setfloat(content, S("durationms"), 600000);
    object_method(player, S("start"));
    EXPECT_DOUBLE_EQ(l->steps[2].stop, 599999); // up to the end of the movie
    kivo::app::mainpump_run_for(20);
    EXPECT_NE(std::string(lessonwindow_shown(player, "caption")).find("Button to Start"), std::string::npos);
    EXPECT_STREQ(lessonwindow_shown(player, "comment"), "");

    fraction(content, 75500.0 / 600000);
    object_method(player, S("update"));
    EXPECT_STREQ(lessonwindow_shown(player, "time"), "01:15 / 10:00");

    // Play clears the intro; autostop pauses the movie at the step's end.
    fraction(content, 0);
    object_method(player, S("update"));
    object_method(player, S("playpause"));
    long playing = 0, unused = 0;
    double f = 0;
    object_method(content, S("getplaystate"), &playing, &f, &unused);
    EXPECT_EQ(playing, 1);
    fraction(content, 30500.0 / 600000);
    object_method(player, S("update"));
    object_method(content, S("getplaystate"), &playing, &f, &unused);
    EXPECT_EQ(playing, 0);
    EXPECT_STREQ(lessonwindow_shown(player, "caption"), "Step 1 / 3");
    EXPECT_STREQ(lessonwindow_shown(player, "comment"), "first");

    Listener *rec = static_cast<Listener *>(object_alloc(listener_class()));
    rec->lesson = l;
    rec->count = 0;
    object_attach_byptr_register(rec, lesson_getheadmaster(), S("nobox"));

    // Step 2 at 5 s goes back to step 1; at 10 s it restarts step 2.
    object_method(player, S("next"));
    EXPECT_EQ(object_attr_getlong(player, S("step")), 1);
    EXPECT_STREQ(lessonwindow_shown(player, "caption"), "Step 2 / 3");
    fraction(content, 35000.0 / 600000);
    object_method(player, S("update"));
    object_method(player, S("prev"));
    EXPECT_EQ(object_attr_getlong(player, S("step")), 0);
    object_method(player, S("next"));
    fraction(content, 40000.0 / 600000);
    object_method(player, S("update"));
    object_method(player, S("prev"));
    EXPECT_EQ(object_attr_getlong(player, S("step")), 1);
    object_method(player, S("update"));
    EXPECT_STREQ(lessonwindow_shown(player, "time"), "00:30 / 10:00");

    // The last step records the completion once, however often it shows.
    object_method(player, S("next"));
    object_method(player, S("next"));
    object_method(player, S("replay"));
    EXPECT_EQ(object_attr_getlong(player, S("step")), 2);
    EXPECT_STREQ(lessonwindow_shown(player, "comment"), "third");
    EXPECT_EQ(rec->count, 1);
    long state = 0;
    lesson_status(l, nullptr, &state);
    EXPECT_EQ(state, LESSON_COMPLETED);

    object_detach_byptr(rec, lesson_getheadmaster());
    object_free(rec);
    object_free(player);
    kivo::app::mainpump_run_for(20);
    object_free(l);
}

TEST(GuidedTour, OnlyUncoveredCommandsAndStopMoves) {
    TempDir dir;
    auto stop = [](const char *ident) {
        return std::string(R"({"patcher":{"rect":[0,0,300,120],"boxes":[{"box":{"id":"obj-1","kivoclass":"tourbutton","patching_rect":[10,10,60,24],"identifier":")") +
               ident + R"("}}],"lines":[]}})";
    };
    dir.write("kvt_stop1.kivopat", stop("pv_save"));
    dir.write("kvt_stop2.kivopat", stop("end"));
    dir.write("test.kivotour", R"({"title":"Test Tour","stops":[{"id":"one","patcher":"kvt_stop1.kivopat"},
        {"id":"two","patcher":"kvt_stop2.kivopat","opaque":1}]})");
    auto *guide = static_cast<t_object *>(kivo_showtour(nullptr, gensym((dir.path / "test.kivotour").string().c_str())));
    ASSERT_NE(guide, nullptr);
    ASSERT_NE(tourguide_window(guide), nullptr);
    kivo::app::mainpump_run_for(50);
    EXPECT_EQ(*tourguide_startupflag(), 0);

    long handled = -1;
    object_method(guide, S("updatecommand"), S("save"), &handled);
    EXPECT_EQ(handled, 0); // the view decides
    handled = -1;
    const long answer = static_cast<long>(reinterpret_cast<intptr_t>(object_method(guide, S("updatecommand"), S("open"), &handled)));
    EXPECT_EQ(handled, 1);
    EXPECT_EQ(answer, 0);

    tourguide_act(guide, S("prev"));
    EXPECT_EQ(tourguide_current(guide), 0);
    {
        kivo::test::PostCapture capture;
        tourguide_act(guide, S("x"));
        const auto errors = capture.texts(1);
        ASSERT_EQ(errors.size(), 1u);
        EXPECT_NE(errors[0].find("no tour stop x"), std::string::npos);
    }
    tourguide_act(guide, S("next"));
    EXPECT_EQ(tourguide_current(guide), 1);
    handled = -1;
    object_method(guide, S("updatecommand"), S("save"), &handled);
    EXPECT_EQ(handled, 1); // the second stop names no command
    tourguide_act(guide, S("next")); // the last stop: nothing
    EXPECT_EQ(tourguide_current(guide), 1);
    tourguide_act(guide, S("end"));
    kivo::app::mainpump_run_for(50);
}

juce::MouseEvent mouse_at(juce::Component &c, float x, float y) {
    const juce::Point<float> p(x, y);
    const auto now = juce::Time::getCurrentTime();
    return juce::MouseEvent(juce::Desktop::getInstance().getMainMouseSource(), p, {},
                            juce::MouseInputSource::defaultPressure, juce::MouseInputSource::defaultOrientation,
                            juce::MouseInputSource::defaultRotation, juce::MouseInputSource::defaultTiltX,
                            juce::MouseInputSource::defaultTiltY, &c, &c, now, p, now, 1, false);
}

float brightness_at(const juce::Image &img, int x, int y) { return img.getPixelAt(x, y).getBrightness(); }

// The browser opens in a window's drawer by the window command; its list
// draws the round button only under the pointer, tracks the pointer over
// the button's square, starts the lesson a click lands on (a remote one
// not), and a level square's hover shows a bubble until the pointer leaves.
TEST(LessonBrowser, DrawerListHoverClickAndBubble) {
    TempDir dir;
    dir.write("hover.kivolesson", R"({"metadata":{"title":"Hover Lesson","description":"Point at me",
        "estimated_time":20,"level":"intro","sequence":1,"topics":["hovering"],"id":"lt.hover"}})");
    lessonbrowser_harvestnow();
    lesson_checkfolder(dir.id());

    t_object *p = jpatcher_newdefault();
    ASSERT_NE(p, nullptr);
    t_object *view = jpatcher_get_firstview(p);
    if (!view) {
        // The test's start-up opens no window for a new patcher: one is made.
        patcherview_initclass();
        t_atom av[2];
        atom_setobj(av, p);
        atom_setsym(av + 1, S("jwind"));
        view = static_cast<t_object *>(object_new_typed(S("nobox"), S("patcherview"), 2, av));
        ASSERT_NE(view, nullptr);
        object_method(view, S("vis"));
        kivo::app::mainpump_run_for(100);
    }
    t_atom rv;
    ASSERT_EQ(object_method_typed(view, S("lessonbrowser"), 0, nullptr, &rv), KIVO_ERR_NONE);
    kivo::app::mainpump_run_for(50);
    EXPECT_EQ(object_attr_getlong(view, S("patcherdraweropen")), 1);
    t_object *controller = object_attr_getobj(view, S("drawercontroller"));
    ASSERT_NE(controller, nullptr);
    t_object *bview = object_attr_getobj(controller, S("activeview"));
    t_object *browser = lessonbrowser_forview(bview);
    ASSERT_NE(browser, nullptr);
    EXPECT_EQ(object_attr_getsym(controller, S("activeviewname")), S("Lessons"));
    t_object *list = lessonbrowser_getbox(browser, "listbox");
    ASSERT_NE(list, nullptr);

    // The hover lesson alone, through the topic menu.
    t_object *menu = lessonbrowser_getbox(browser, "topicmenu");
    long ntopics = 0;
    t_symbol **topics = nullptr;
    lesson_gettopics(&ntopics, &topics);
    for (long i = 0; i < ntopics; ++i)
        if (topics[i] == S("hovering")) lessontopicmenu_choose(menu, i + 1);
    if (topics) sysmem_freeptr(topics);
    ASSERT_EQ(lessonbrowser_filteredcount(browser), 1);
    t_lesson *lesson = lessonbrowser_filteredat(browser, 0);

    auto owned = std::make_unique<LessonListComponent>(list);
    LessonListComponent &comp = *owned;
    comp.setSize(400, 300);
    comp.updateList();
    LessonList &model = comp.getModel();
    ASSERT_EQ(model.getNumRows(), 1);
    const int w = comp.getListBox().getVisibleRowWidth();
    ASSERT_EQ(w, 400);
    auto paint_row = [&] {
        juce::Image img(juce::Image::ARGB, w, 100, true);
        juce::Graphics g(img);
        model.paintListBoxItem(0, g, w, 100, false);
        return img;
    };
    const int inside = w - 65 - 15; // in the button's circle, clear of its triangle
    const float plain = brightness_at(paint_row(), inside, 47);
    EXPECT_EQ(model.rowwidth, w);

    juce::ListBox &lb = comp.getListBox();
    comp.mouseMove(mouse_at(lb, static_cast<float>(w - 87), 25));
    EXPECT_EQ(model.hoverrow, 0);
    EXPECT_TRUE(model.overbutton);
    EXPECT_GT(brightness_at(paint_row(), inside, 47), plain + 0.3f);
    comp.mouseMove(mouse_at(lb, static_cast<float>(w - 87), 24));
    EXPECT_EQ(model.hoverrow, 0);
    EXPECT_FALSE(model.overbutton);
    comp.mouseMove(mouse_at(lb, 50, 150)); // below the only row
    EXPECT_EQ(model.hoverrow, -1);
    comp.mouseExit(mouse_at(lb, -10, 20));
    EXPECT_EQ(model.hoverrow, -1);

    // A downloading lesson has no button; a remote one is not started.
    comp.mouseMove(mouse_at(lb, 40, 40));
    lesson->remote = 1;
    lesson->downloading = 1;
    EXPECT_NEAR(brightness_at(paint_row(), inside, 47), plain, 0.05f);
    comp.mouseDown(mouse_at(lb, 40, 40));
    EXPECT_TRUE(model.pressed);
    comp.mouseUp(mouse_at(lb, 40, 40));
    EXPECT_EQ(lesson->workpatcher, nullptr);
    long state = -1;
    lesson_status(lesson, nullptr, &state);
    EXPECT_EQ(state, LESSON_DOWNLOADING);
    lesson->remote = lesson->downloading = 0;
    // A click anywhere on the row starts the lesson (this one has no work
    // patcher to open: only its start is recorded).
    comp.mouseDown(mouse_at(lb, 40, 40));
    comp.mouseUp(mouse_at(lb, 40, 40));
    lesson_status(lesson, nullptr, &state);
    EXPECT_EQ(state, LESSON_STARTED);

    // The bubble: 130 wide for a short title, wider for a long one.
    int bw = 0, bh = 0;
    LessonBubble(lesson).getContentSize(bw, bh);
    EXPECT_EQ(bw, 130);
    EXPECT_EQ(bh, 78);
    {
        t_symbol *saved = lesson->title;
        lesson->title = S("A lesson title long enough to need more than the least bubble width");
        LessonBubble(lesson).getContentSize(bw, bh);
        EXPECT_GT(bw, 130);
        lesson->title = saved;
    }
    auto bubbles = [] {
        int n = 0;
        for (int i = 0; i < juce::Desktop::getInstance().getNumComponents(); ++i)
            if (dynamic_cast<LessonBubble *>(juce::Desktop::getInstance().getComponent(i))) ++n;
        return n;
    };
    t_object *bar = lessonbrowser_getbox(browser, "bar0");
    ASSERT_NE(bar, nullptr);
    object_attr_setlong(bar, S("mouseover"), 0);
    object_notify(bar, S("rectbar_track"), bview);
    EXPECT_EQ(bubbles(), 1);
    object_attr_setlong(bar, S("mouseover"), -1);
    object_notify(bar, S("rectbar_track"), bview);
    EXPECT_EQ(bubbles(), 0);
    object_attr_setlong(bar, S("mouseover"), 0);
    object_notify(bar, S("rectbar_track"), bview);
    EXPECT_EQ(bubbles(), 1);
    lessonbrowser_harvestnow(); // frees the lesson the bubble showed
    EXPECT_EQ(bubbles(), 0);

    // Closing the window lets the browser go with its drawer.
    owned.reset();
    object_free(p);
    kivo::app::mainpump_run_for(50);
}

} // namespace
