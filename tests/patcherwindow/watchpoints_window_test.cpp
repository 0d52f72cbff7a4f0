// Watchpoints as a user meets them on a virtual X server: the Watchpoints
// window where it belongs with its number badges read back from the
// screen, a watched cord in a patcher window showing its badge and what
// went through it, and a break that stops the message debugger on the cord.
#include <juce_gui_basics/juce_gui_basics.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "boxes/jpatchline.h"
#include "kernel/msgdebug_internal.h"
#include "kernel/wiretap_internal.h"
#include "kivo/jaccess.h"
#include "kivo/jdataview.h"
#include "kivo/jpatcher.h"
#include "patcherwindow/tapviewer.h"
#include "prefs/preferences.h"
#include "tests/patcherview/pv_fixture.h"
#include "x11_pixels.h"

namespace {

using kivo::test::pv::PatcherViewTest;

t_symbol *wsym(const char *s) { return gensym(s); }

// Runs `act` once the debugger stops, polling from the system queue that
// the trace loop keeps serving; gives up (continuing) after 10 s.
struct StopDriver {
    std::function<void()> act;
    bool acted = false;
    uint32_t deadline = systime_ms() + 10000;
    void *qelem = nullptr;
    static void pass(void *arg, void *) {
        auto *d = static_cast<StopDriver *>(arg);
        if (g_msg_debug_intraceloop.load() && !d->acted) {
            d->acted = true;
            d->act();
        } else if (g_msg_debug_intraceloop.load() && static_cast<int32_t>(systime_ms() - d->deadline) > 0) {
            ADD_FAILURE() << "the debugger stayed stopped";
            msg_debug_autocontinue();
        }
        sysqelem_set(d->qelem);
    }
    explicit StopDriver(std::function<void()> a) : act(std::move(a)) {
        qelem = sysqelem_new(this, &StopDriver::pass);
        sysqelem_set(qelem);
    }
    ~StopDriver() { object_free(qelem); }
};

class WatchpointsWindow : public PatcherViewTest {
protected:
    void SetUp() override {
        PatcherViewTest::SetUp();
        if (IsSkipped()) return;
        tapviewer_initclass();
        p = load(kivo::test::pv::patcher_json({{"obj-1", "t", 50, 50, 40, 22}, {"obj-2", "t", 50, 250, 40, 22}},
                                              {{"obj-1", 0, "obj-2", 0}}));
        ASSERT_NE(p, nullptr);
        line = first_line(p);
        ASSERT_NE(line, nullptr);
    }
    void TearDown() override {
        if (g_msg_debug_intraceloop.load()) msg_debug_autocontinue();
        trace_enable(0);
        tapcontroller_close();
        pump(20);
        PatcherViewTest::TearDown();
    }
    void watch(long flags) {
        t_atom info[2];
        atom_setlong(info, 0);
        atom_setlong(info + 1, flags);
        object_attr_setvalueof(line, wsym("wiretap_info"), 2, info);
    }
    t_wiretap *tap() { return reinterpret_cast<t_wiretap *>(object_attr_getobj(line, wsym("wiretap"))); }
    t_outlet *outlet() {
        return static_cast<t_outlet *>(jbox_getoutlet(reinterpret_cast<t_jbox *>(box(p, "obj-1")), 0));
    }
    std::string cell(const char *col) {
        char text[256] = "";
        object_method(tapcontroller_getviewer(), wsym("getcelltext"), wsym(col), tapviewer_rowof(tap()), text, 256L);
        return text;
    }
    t_object *p = nullptr, *line = nullptr;
};

template <typename T>
T *find_child(juce::Component *c) {
    if (auto *t = dynamic_cast<T *>(c)) return t;
    for (juce::Component *k : c->getChildren())
        if (T *t = find_child<T>(k)) return t;
    return nullptr;
}

bool near_colour(uint32_t px, int r, int g, int b, int tol = 6) {
    return std::abs(int(px >> 16 & 255) - r) <= tol && std::abs(int(px >> 8 & 255) - g) <= tol &&
           std::abs(int(px & 255) - b) <= tol;
}

// The window opens at 300, 100, 380 × 400, titled "Watchpoints"; the
// number badge is orange for watch, and gains the red break dot for
// break/watch, as read back from the X server; closing keeps the widths.
TEST_F(WatchpointsWindow, OpensInPlaceAndPaintsTheNumberBadges) {
    watch(1);
    ASSERT_NE(tap(), nullptr);
    tapcontroller_show();
    t_object *window = tapcontroller_getwindow();
    ASSERT_NE(window, nullptr);
    t_object *view = nullptr;
    ASSERT_TRUE(pump_until([&] { return (view = jpatcher_get_firstview(window)) != nullptr; }));
    settle(view);
    t_rect r{};
    ASSERT_EQ(object_attr_get_rect(view, wsym("rect"), &r), 0);
    EXPECT_EQ((std::vector<double>{r.x, r.y, r.width, r.height}), (std::vector<double>{300, 100, 380, 400}));
    EXPECT_STREQ(jpatcher_get_title(window)->name, "Watchpoints");

    juce::Component *canvas = nullptr;
    object_method(view, wsym("patchercomponent"), &canvas);
    ASSERT_NE(canvas, nullptr);
    juce::Component *top = canvas->getTopLevelComponent();
    ASSERT_NE(top->getPeer(), nullptr);
    EXPECT_EQ(top->getName(), "Watchpoints");
    auto *header = find_child<juce::TableHeaderComponent>(top);
    ASSERT_NE(header, nullptr) << "the data view shows its columns";
    EXPECT_EQ(header->getNumColumns(true), 7);
    const auto window_id = reinterpret_cast<unsigned long>(top->getPeer()->getNativeHandle());
    const juce::Point<int> origin = header->getScreenPosition() - top->getScreenPosition();
    const juce::Rectangle<int> numberCol = header->getColumnPosition(0);
    const int cx = origin.x + numberCol.getX() + 11, cy = origin.y + header->getHeight() + 10;
    // The badge's disc around its centre: any pixel of the colours asked.
    auto seen = [&](int red, int green, int blue) {
        for (int dy = -5; dy <= 5; ++dy)
            for (int dx = -5; dx <= 5; ++dx)
                if (auto px = kivo::test::x11_window_pixel(window_id, cx + dx, cy + dy);
                    px && near_colour(*px, red, green, blue))
                    return true;
        return false;
    };
    EXPECT_TRUE(pump_until([&] { return seen(235, 161, 88); })) << "watch: an orange badge";
    EXPECT_FALSE(seen(221, 70, 82)) << "no break dot";

    t_atom choice;
    atom_setlong(&choice, 3);
    object_method(tapcontroller_getviewer(), wsym("action_setvalue"), wsym("action"), tapviewer_rowof(tap()), 1L,
                  &choice);
    EXPECT_EQ(tap()->flags, 3);
    // The break dot is faded (alpha 0.68 over the orange) until tracing is
    // on, which repaints the rows.
    EXPECT_TRUE(pump_until([&] { return seen(226, 99, 84); })) << "break/watch: the faded red dot";
    EXPECT_FALSE(seen(221, 70, 82));
    trace_enable(1);
    EXPECT_TRUE(pump_until([&] { return seen(221, 70, 82); })) << "tracing: the red dot";
    trace_enable(0);
    EXPECT_EQ(cell("action"), "break/watch");

    object_attr_setlong(view, wsym("visible"), 0); // as the window closes
    pump(20);
    t_dictionary *widths = nullptr;
    EXPECT_EQ(preferences_readdictionary("tapwindow.kivopref", &widths), KIVO_ERR_NONE)
        << "closing writes the column widths";
    if (widths) object_free(widths);
}

// In a patcher window: the watched cord carries its badge; with tracing
// on, a watched message shows in the Watchpoints window, and a break stops
// the debugger on the cord, naming the watchpoint, without recording.
TEST_F(WatchpointsWindow, AWatchedCordShowsWhatPassesAndABreakStops) {
    t_object *view = make_view(p, "jwind");
    ASSERT_NE(view, nullptr);
    watch(1);
    settle(view);
    EXPECT_EQ(pvprobe_line_badge(view, line), 1);
    tapcontroller_show();
    ASSERT_TRUE(pump_until([&] { return tapviewer_rowof(tap()) != nullptr; }));

    trace_enable(1);
    outlet_int(outlet(), 42);
    EXPECT_EQ(cell("value"), "42");
    EXPECT_EQ(cell("count"), "1");
    outlet_int(outlet(), 43);
    EXPECT_EQ(cell("history"), "42");

    // "Open History in Text Window": the atoms oldest first, titled after
    // the sender's class.
    t_object *ed = wiretap_history_open(tap());
    ASSERT_NE(ed, nullptr);
    EXPECT_STREQ(object_attr_getsym(ed, wsym("title"))->name, "Wiretap History (trigger)");
    long size = 0;
    char *text = nullptr;
    object_method(ed, wsym("gettext"), &size, &text);
    ASSERT_NE(text, nullptr);
    EXPECT_STREQ(text, "42 43");
    sysmem_freeptr(text);
    object_free(ed);

    watch(2); // the cord's watchpoint turns to break
    settle(view);
    const long id = tap()->id;
    std::string breakpoint;
    long pulsing = -1;
    StopDriver driver([&] {
        t_msg_stack *stack = msg_stack_current();
        if (stack && stack->top) {
            long ac = 0;
            t_atom *av = nullptr;
            object_attr_getvalueof(&stack->top->ob, wsym("breakpoint"), &ac, &av);
            if (ac > 0) breakpoint = std::to_string(atom_getlong(av));
            if (av) sysmem_freeptr(av);
        }
        pulsing = jpatchline_cast(line)->pulsate;
        msg_debug_autocontinue();
    });
    outlet_int(outlet(), 44);
    EXPECT_TRUE(driver.acted) << "the break stopped the debugger";
    EXPECT_EQ(breakpoint, std::to_string(id));
    EXPECT_EQ(pulsing, 1) << "the cord pulsates while stopped";
    EXPECT_EQ(cell("value"), "43") << "break alone records nothing";
    EXPECT_EQ(g_msg_debug_intraceloop.load(), 0);
}

} // namespace
