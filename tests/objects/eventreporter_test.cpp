// "eventreporter": what it says of the current event context, of the
// object the context names (live, freed, or no object at all) and of that
// object's top patcher.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "kivo/eventcontext.h"
#include "objects/objects_init.h"
#include "patcher/jpatcher.h"
#include "objects_support.h"

namespace {

using kivo::test::PostCapture;
using kivo::test::S;
using kivo::test::objects::make;
using kivo::test::objects::Taps;

class EventReporter : public ::testing::Test {
protected:
    void SetUp() override {
        eventreporter_init();
        reporter = make("eventreporter");
        ASSERT_NE(reporter, nullptr);
        taps.on(reporter, 0);
    }
    void TearDown() override {
        if (reporter) object_free(reporter);
    }
    // What one message to the reporter makes it say.
    std::string report() {
        typedmess(reporter, S("bang"), 0, nullptr);
        auto lines = taps.take();
        EXPECT_EQ(lines.size(), 1u);
        return lines.empty() ? std::string() : lines[0];
    }
    // Inside a context of its own.
    std::string report_in(long eclass, long variant, void *data1, void *data2) {
        eventcontext_begin(eclass, variant, data1, data2);
        std::string said = report();
        eventcontext_end();
        return said;
    }

    t_object *reporter = nullptr;
    Taps taps;
};

TEST_F(EventReporter, NamesTheClassAndVariantOfTheCurrentContext) {
    // The second pointer of a user-interface context is a window
    // component, not an object: it is named "<none>" without being read as
    // one.
    struct NotAnObject {
        void *words[4] = {reinterpret_cast<void *>(0x1234), nullptr, nullptr, nullptr};
    } component;
    struct Case {
        long eclass, variant;
        void *data1, *data2;
        const char *said;
    } cases[] = {
        {2, 0x200, nullptr, &component, "event class_ui variant_mouse 0 <none> <none> <none>"},
        {2, 0x200, nullptr, nullptr, "event class_ui variant_mouse 0 <none> <none> <none>"},
        {8, 0x401, reinterpret_cast<void *>(intptr_t{4321}), nullptr,
         "event class_loading variant_loadbang 4321 <none> <none> <none>"},
        {1, 0, nullptr, nullptr, "event class_startup variant_none 0 <none> <none> <none>"},
        {3, 0x303, nullptr, nullptr, "event class_queue variant_window 0 <none> <none> <none>"},
        {7, 0x403, nullptr, nullptr, "event class_midi variant_akvd 0 <none> <none> <none>"},
        // Codes outside the tables.
        {9, 0x10000900, nullptr, nullptr, "event class_other variant_other 0 <none> <none> <none>"},
        {12, 0x304, nullptr, nullptr, "event class_other variant_other 0 <none> <none> <none>"},
        {-1, -1, nullptr, nullptr, "event class_other variant_other 0 <none> <none> <none>"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.said);
        EXPECT_EQ(report_in(c.eclass, c.variant, c.data1, c.data2), c.said);
    }
}

TEST_F(EventReporter, WithoutAContextItPostsAndReportsNothing) {
    t_eventcontext *outer = eventcontext_set(nullptr);
    PostCapture posts;
    EXPECT_EQ(report(), "event <none> <none> 0 <none> <none> <none>");
    const auto said = posts.texts(POST_KIND_POST);
    ASSERT_EQ(said.size(), 1u);
    EXPECT_EQ(said[0], "no event context");
    eventcontext_set(outer);
}

TEST_F(EventReporter, NamesTheObjectAndItsTopPatchersFile) {
    auto *top = static_cast<t_object *>(object_new_typed(S("nobox"), S("jpatcher"), 0, nullptr));
    ASSERT_NE(top, nullptr);
    t_object *saved = S("#P")->thing;
    S("#P")->thing = top;
    t_object *inside = make("loadbang");
    S("#P")->thing = saved;
    ASSERT_NE(inside, nullptr);

    EXPECT_EQ(report_in(0, 0x100, nullptr, inside),
              "event class_unknown variant_command 0 loadbang patcher_untitled <none>");
    jpatcher_cast(top)->filename = S("song.kivopat");
    EXPECT_EQ(report_in(0, 0, nullptr, inside), "event class_unknown variant_none 0 loadbang song.kivopat <none>");
    EXPECT_EQ(report_in(0, 0, nullptr, top), "event class_unknown variant_none 0 jpatcher song.kivopat <none>");
    // An object outside any patcher has a class and nothing more.
    EXPECT_EQ(report_in(0, 0, nullptr, reporter), "event class_unknown variant_none 0 eventreporter <none> <none>");
    object_free(inside);
    object_free(top);
}

TEST_F(EventReporter, AnObjectFreedWhileItsContextIsOpenIsNotRead) {
    // Freed while an inner context is current: the outer one, current
    // again, must not name freed memory (the sanitizer build reads it).
    t_object *victim = make("loadbang");
    ASSERT_NE(victim, nullptr);
    eventcontext_begin(2, 0x200, nullptr, victim);
    eventcontext_begin(4, 0, nullptr, nullptr);
    object_free(victim);
    eventcontext_end();
    EXPECT_EQ(report(), "event class_ui variant_mouse 0 <none> <none> <none>");
    eventcontext_end();
}

} // namespace
