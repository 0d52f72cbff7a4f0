// Scheduler, timing, display and option messages of the application object,
// sent as message text the way a message box sends them.
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "kernel/legacyutil_internal.h"
#include "prefs/preferences_kivo.h"
#include "runtime/sched_internal.h"
#include "tests/app/kivo_app_test.h"

namespace {

using kivo::test::S;
using namespace kivo::test::app;

using Lines = std::vector<std::string>;

// A setting's value read back through its own getter.
struct Reply : Bound {
    // Reply binds one fixed name and asks getters to answer to it.
    Reply() : Bound("kivo_schedmsgs_test_reply") {}
    std::string ask(const std::string &getter) {
        // Drains earlier messages, so only the getter's reply is read.
        take();
        eval("kivo " + getter + " kivo_schedmsgs_test_reply");
        Lines got = take();
        // No reply gives "", one reply gives its text, and more than one gives "many", which no
        // expected value matches.
        return got.empty() ? "" : got.size() == 1 ? got[0] : "many";
    }
};

// "size" posts a static-symbol line and the symbol total. "debug" switches debugging, and a bare
// "debug" turns it off. "goto" posts a date as a count in hex.
TEST(KivoSchedMsgs, DiagnosticsPost) {
    // The first evaluation may intern new symbols and change the total, so the total is read after
    // a warm-up call.
    eval("kivo size"); // interns whatever the first evaluation needs
    const std::string total = std::to_string(symtab_total());
    kivo::test::PostCapture capture;
    eval("kivo size");
    Lines posts = capture.texts(0);
    // Exactly two posts: the static count and the total.
    ASSERT_EQ(posts.size(), 2u);
    EXPECT_NE(posts[0].find(" static symbols"), std::string::npos);
    EXPECT_EQ(posts[1], total + " symbols in memory");

    eval("kivo debug 1");
    EXPECT_EQ(kivo_debug_get(), 1);
    eval("kivo debug");
    EXPECT_EQ(kivo_debug_get(), 0);
    EXPECT_EQ(capture.texts(0), (Lines{"turning on debugging", "turning off debugging"}));

    // Seconds since 1904 of local midnight, the same in every zone.
    struct Case {
        // Month, day and year, in that order.
        const char *date;
        const char *posted; // null: refused
    } cases[] = {
        {"1 1 2000", "b492f400"}, {"1 1 1904", "0"},     {"2 29 2024", "e2057980"},
        {"13 1 2020", nullptr},   {"2 30 2024", nullptr}, {"4 31 2024", nullptr},
        {"1 0 2020", nullptr},    {"12 31 1903", nullptr},
    };
    // Each date posts either one value or one error. Month 13, 30 February, 31 April, day 0 and
    // any year before 1904 are refused. 29 February 2024 is accepted because it is a leap year,
    // and 1 January 1904 posts 0.
    for (const Case &c : cases) {
        eval(std::string("kivo goto ") + c.date);
        Lines posts, errors;
        // Kind 1 is an error, and every other kind counts as a post. take() drains, so each case
        // sees only its own output.
        for (const auto &e : capture.take()) (e.kind == 1 ? errors : posts).push_back(e.text);
        EXPECT_EQ(posts, c.posted ? Lines{c.posted} : Lines{}) << c.date;
        EXPECT_EQ(errors.size(), c.posted ? 0u : 1u) << c.date;
    }
}

// "interval" accepts values from 1 to 20. Values outside that range leave the current value.
TEST(KivoSchedMsgs, IntervalOnlyWithinItsBounds) {
    Reply r;
    const double before = kivo::sched::systimer_interval_get();
    struct Case {
        const char *value;
        double want;
    } cases[] = {{"0.5", before}, {"25", before}, {"1", 1.0}, {"20", 20.0}, {"0", 20.0}};
    for (const Case &c : cases) {
        eval(std::string("kivo interval ") + c.value);
        EXPECT_EQ(kivo::sched::systimer_interval_get(), c.want) << c.value;
    }
    // The getter answers with a float message.
    EXPECT_EQ(r.ask("sendinterval"), "float 20");
    // Puts the interval back for later tests.
    systimer_setinterval(before);
}

// The scheduler throttles accept only values in range and keep their old value otherwise. The
// getters report what is stored.
TEST(KivoSchedMsgs, SchedulerThrottlesKeepTheirBounds) {
    Reply r;
    double slop = 0;
    // Called with -1 and an out pointer, these fill in the current values. The test keeps them to
    // restore at the end.
    sched_setslop(&slop, -1.0);
    long poll = sched_setpollthrottle(-1, nullptr);
    long queue = 0, sysq = 0;
    sched_setqueuethrottle(-1, &queue);
    sysqelem_setthrottle(-1, &sysq);

    // 0.5 is refused, so the reply still shows the saved slop, formatted the way the reply formats
    // it.
    eval("kivo setslop 0.5");
    t_atom old = kivo::test::F(slop);
    EXPECT_EQ(r.ask("getslop"), describe(S("float"), 1, &old));
    // 3 is accepted.
    eval("kivo setslop 3");
    EXPECT_EQ(r.ask("getslop"), "float 3");

    // 0 and -3 are both refused as poll throttles. A ";" separates messages in one evaluation.
    eval("kivo setpollthrottle 0; kivo setpollthrottle -3");
    EXPECT_EQ(r.ask("getpollthrottle"), "int " + std::to_string(poll));
    // 7 is accepted, while a queue throttle of 0 and a sysqelem throttle of -1 are refused.
    eval("kivo setpollthrottle 7; kivo setqueuethrottle 0; kivo setsysqelemthrottle -1");
    EXPECT_EQ(r.ask("getpollthrottle"), "int 7");
    EXPECT_EQ(r.ask("getqueuethrottle"), "int " + std::to_string(queue));
    EXPECT_EQ(r.ask("getsysqelemthrottle"), "int " + std::to_string(sysq));
    // Small and large positive throttles are both accepted.
    eval("kivo setqueuethrottle 4; kivo setsysqelemthrottle 99");
    EXPECT_EQ(r.ask("getqueuethrottle"), "int 4");
    EXPECT_EQ(r.ask("getsysqelemthrottle"), "int 99");

    // Restores all four values, passing no out pointers.
    sched_setslop(nullptr, slop);
    sched_setpollthrottle(poll, nullptr);
    sched_setqueuethrottle(queue, nullptr);
    sysqelem_setthrottle(sysq, nullptr);
}

// 0 and -4 are refused and the default of 2 stays. The message, the getter and the "eventinterval"
// attribute share one value. Setting the attribute back to 2 restores it.
TEST(KivoSchedMsgs, EventIntervalMustBePositive) {
    Reply r;
    eval("kivo seteventinterval 0; kivo seteventinterval -4");
    EXPECT_EQ(r.ask("geteventinterval"), "int 2");
    eval("kivo seteventinterval 15");
    EXPECT_EQ(r.ask("geteventinterval"), "int 15");
    EXPECT_EQ(object_attr_getlong(app(), S("eventinterval")), 15);
    object_attr_setlong(app(), S("eventinterval"), 2);
}

// The period is 1000 divided by the rate: 50 gives 20.
TEST(KivoSchedMsgs, RefreshRateAndPeriod) {
    Reply r;
    const double before = kivo_refreshperiod_get();
    eval("kivo refreshrate 50");
    EXPECT_DOUBLE_EQ(kivo_refreshperiod_get(), 20.0);
    EXPECT_EQ(r.ask("getrefreshrate"), "float 50");
    // 0 keeps the stored period; a negative rate gives a negative period.
    eval("kivo refreshrate 0");
    EXPECT_DOUBLE_EQ(kivo_refreshperiod_get(), 20.0);
    eval("kivo refreshrate -10");
    EXPECT_DOUBLE_EQ(kivo_refreshperiod_get(), -100.0);
    EXPECT_EQ(r.ask("getrefreshrate"), "float -10");
    // Sets the rate that gives back the saved period: 1000 divided by the period.
    eval("kivo refreshrate " + std::to_string(1000.0 / before));

    // Any nonzero value is stored as 1.
    eval("kivo enablerefresh 5");
    EXPECT_EQ(r.ask("getenablerefresh"), "int 1");
    eval("kivo enablerefresh 0");
    EXPECT_EQ(r.ask("getenablerefresh"), "int 0");
    eval("kivo enablerefresh 1");
}

// Default patcher sizes must be more than 100. 100 leaves the width unchanged and 101 is taken.
TEST(KivoSchedMsgs, DefaultPatcherSizesNeedMoreThan100) {
    Reply r;
    const long w = kivo_defaultpatcherwidth_get(), h = kivo_defaultpatcherheight_get();
    eval("kivo setdefaultpatcherwidth 100");
    EXPECT_EQ(r.ask("getdefaultpatcherwidth"), "int " + std::to_string(w));
    eval("kivo setdefaultpatcherwidth 101");
    EXPECT_EQ(r.ask("getdefaultpatcherwidth"), "int 101");
    // Only the low 16 bits count: 65636 is 100 there, 65637 is 101.
    eval("kivo setdefaultpatcherheight 65636");
    EXPECT_EQ(r.ask("getdefaultpatcherheight"), "int " + std::to_string(h));
    eval("kivo setdefaultpatcherheight 65637");
    EXPECT_EQ(r.ask("getdefaultpatcherheight"), "int 101");
}

// "boxcolor" takes an index, red, green, blue and one more number. The getter replies with a list
// of the three components.
TEST(KivoSchedMsgs, LegacyBoxColours) {
    Reply r;
    eval("kivo boxcolor 3 255 128 7 0");
    EXPECT_EQ(r.ask("getboxcolor 3"), "list 255 128 7");
    // Only the low byte of a component counts.
    eval("kivo boxcolor 3 257 0 0 0");
    EXPECT_EQ(r.ask("getboxcolor 3"), "list 1 0 0");
    // Read first, so the check below needs no knowledge of index 0's colour. Index 0 ignores
    // "boxcolor".
    const std::string zero = r.ask("getboxcolor 0");
    eval("kivo boxcolor 0 9 9 9 0");
    EXPECT_EQ(r.ask("getboxcolor 0"), zero);
    // Out-of-range indices get no reply.
    EXPECT_EQ(r.ask("getboxcolor 16"), "");
    EXPECT_EQ(r.ask("getboxcolor -1"), "");
}

// "system NAME ..." runs the rest only when NAME matches the reported system, and "macintosh"
// matches here. "runtime N ..." runs the rest for any nonzero number. A number as the system, a
// word as the runtime, a number as the rest, or no rest at all runs nothing.
TEST(KivoSchedMsgs, ConditionalExecution) {
    struct Case {
        const char *text;
        long want;
    } cases[] = {
        {"kivo system macintosh seteventinterval 5", 5},
        {"kivo system windows seteventinterval 6", 2},
        {"kivo system macintosh", 2},
        {"kivo system 1 seteventinterval 6", 2},
        {"kivo runtime 0 seteventinterval 6", 2},
        {"kivo runtime 1 seteventinterval 7", 7},
        {"kivo runtime -2 seteventinterval 8", 8},
        {"kivo runtime macintosh seteventinterval 9", 2},
        {"kivo runtime 1 5", 2},
    };
    for (const Case &c : cases) {
        // Reset before each case, so a case that runs nothing shows 2.
        object_attr_setlong(app(), S("eventinterval"), 2);
        eval(c.text);
        // Reads the record field itself, not the getter.
        EXPECT_EQ(kivo_getrecord()->eventinterval, c.want) << c.text;
    }
    object_attr_setlong(app(), S("eventinterval"), 2);
}

// Hiding twice and showing once leaves the cursor shown, so hides are not counted.
TEST(KivoSchedMsgs, CursorHideAndShowNeverNest) {
    eval("kivo hidecursor; kivo hidecursor");
    EXPECT_EQ(kivo_cursorhidden_get(), 1);
    eval("kivo showcursor");
    EXPECT_EQ(kivo_cursorhidden_get(), 0);
    eval("kivo showcursor");
    EXPECT_EQ(kivo_cursorhidden_get(), 0);

    eval("kivo hidemenubar");
    EXPECT_EQ(kivo_menubarhidden_get(), 1);
    eval("kivo showmenubar");
    EXPECT_EQ(kivo_menubarhidden_get(), 0);
}

// The pointer messages reach the pointer: "movecursor" packs h and v into
// one word that the legacy call unpacks as signed 16-bit halves.
TEST(KivoSchedMsgs, PointerAndEditMenuStepsReachThePlatform) {
    // Static, so the lambda below needs no capture.
    static std::vector<std::pair<long, long>> moves;
    moves.clear();
    kivo_mouse_sink_set([](long x, long y) { moves.emplace_back(x, y); });
    // Negative h survives the packing into signed 16-bit halves. "pupdate" reaches the same sink.
    eval("kivo movecursor 300 40; kivo movecursor -5 7; kivo pupdate 12 900");
    // The sink is removed before checking, so a failed check cannot leave it installed.
    kivo_mouse_sink_set(nullptr);
    EXPECT_EQ(moves, (std::vector<std::pair<long, long>>{{300, 40}, {-5, 7}, {12, 900}}));

    kivo::test::PostCapture capture;
    // Posts the fixed text "menu mode 0".
    eval("kivo editmenustatus");
    EXPECT_EQ(capture.texts(0), (Lines{"menu mode 0"}));
}

// A getter whose symbol is bound to nothing sends nothing and says nothing.
TEST(KivoSchedMsgs, GetterWithUnboundSymbolIsSilent) {
    // Each getter gets a name that no object is bound to. None may post, warn or report an error;
    // kinds 0 to 3 must all stay empty.
    kivo::test::PostCapture capture;
    const char *getters[] = {"sendinterval", "getversion", "geteventinterval", "getslop",
                             "getpollthrottle", "getsystem", "getarch", "getruntime",
                             "getrefreshrate", "getboxcolor 1", "getfixwidthratio",
                             "checkpreempt", "getmirrortoconsole", "getenablepathcache"};
    for (const char *g : getters)
        eval(std::string("kivo ") + g + " kivo_schedmsgs_test_nobody");
    for (long kind = 0; kind <= 3; ++kind) EXPECT_TRUE(capture.texts(kind).empty()) << kind;
}

// Getters with fixed answers. The version is the low 16 bits of g_kivo_version, read as signed.
// "getfloatkivowindow" answers nothing.
TEST(KivoSchedMsgs, QueriesAndFixedReplies) {
    Reply r;
    EXPECT_EQ(r.ask("getsystem"), "macintosh");
    EXPECT_EQ(r.ask("getarch"), "x64");
    EXPECT_EQ(r.ask("getruntime"), "int 1");
    EXPECT_EQ(r.ask("getversion"), "int " + std::to_string(static_cast<int16_t>(g_kivo_version)));
    EXPECT_EQ(r.ask("getfloatkivowindow"), "");
    EXPECT_EQ(r.ask("getimportfontscale"), "float 1");

    eval("kivo fixwidthratio 1.5");
    EXPECT_EQ(r.ask("getfixwidthratio"), "float 1.5");
    eval("kivo fixwidthratio 1");

    // "getpbs" is a direct call that returns a symbol.
    EXPECT_EQ(object_method(app(), S("getpbs")), S("production"));
    eval("kivo setpbs development");
    EXPECT_EQ(object_method(app(), S("getpbs")), S("development"));
    // Any word other than "development" sets "production".
    eval("kivo setpbs anything");
    EXPECT_EQ(object_method(app(), S("getpbs")), S("production"));
}

// Switches store the truth of a number, 1 or 0. autoboxedit and autoboxedit_patching share one
// value: setting one is read back through the other.
TEST(KivoSchedMsgs, SwitchesStoreTheTruthOfTheirValue) {
    Reply r;
    eval("kivo autoboxedit 3");
    EXPECT_EQ(r.ask("getautoboxedit_patching"), "int 1");
    eval("kivo autoboxedit_patching 0");
    EXPECT_EQ(r.ask("getautoboxedit"), "int 0");
    eval("kivo selecttextonclick_patching 9");
    EXPECT_EQ(r.ask("getselecttextonclick_patching"), "int 1");
    eval("kivo selecttextonclick_patching 0; kivo setdlgtofilepath 1");
    EXPECT_EQ(r.ask("getsetdlgtofilepath"), "int 1");
    eval("kivo setdlgtofilepath 0");

    // These three switches also turn any nonzero value into 1.
    eval("kivo debugrepaints 4; kivo notypeinfo 2; kivo safemode 1");
    EXPECT_EQ(kivo_switch_get("debugrepaints"), 1);
    EXPECT_EQ(kivo_switch_get("notypeinfo"), 1);
    EXPECT_EQ(kivo_switch_get("safemode"), 1);
    eval("kivo debugrepaints 0; kivo notypeinfo 0; kivo safemode 0");

    // Stored negated: "kivoinwmenu 0" leaves the console command out.
    eval("kivo kivoinwmenu 0");
    EXPECT_EQ(kivo_nokivowindowmenu_get(), 1);
    eval("kivo kivoinwmenu 1");
    EXPECT_EQ(kivo_nokivowindowmenu_get(), 0);
    // This option keeps the number itself, not its truth.
    eval("kivo disablecfmobjects 3");
    EXPECT_EQ(kivo_disablecfmobjects_get(), 3);
    eval("kivo disablecfmobjects 0");
}

// "setoption NAME [value]" sets a named option. A missing value counts as 0.
TEST(KivoSchedMsgs, SetOptionNames) {
    eval("kivo setoption cantclosetoplevelpatchers 1");
    EXPECT_EQ(kivo_cantclosetoplevelpatchers_get(), 1);
    eval("kivo setoption cantclosetoplevelpatchers");
    EXPECT_EQ(kivo_cantclosetoplevelpatchers_get(), 0);
    // Stored negated in the "nosearchformissingfiles" switch.
    eval("kivo setoption searchformissingfiles 0");
    EXPECT_EQ(kivo_switch_get("nosearchformissingfiles"), 1);
    eval("kivo setoption searchformissingfiles 1; kivo setoption noloadbangdisable 1");
    EXPECT_EQ(kivo_switch_get("nosearchformissingfiles"), 0);
    EXPECT_EQ(kivo_switch_get("noloadbangdisable"), 1);
    eval("kivo setoption noloadbangdisable 0");
    // An unknown name and a missing name change nothing.
    eval("kivo setoption nosuchoption 1; kivo setoption");
    EXPECT_EQ(kivo_cantclosetoplevelpatchers_get(), 0);
}

// "setcolor" needs a name followed by exactly four numbers. Three numbers, five numbers, or no
// name leave the stored colour as it was. The getter returns 1 for a known name and 0 otherwise.
TEST(KivoSchedMsgs, SetColorNeedsANameAndFourNumbers) {
    double rgba[4] = {};
    eval("kivo setcolor kivo_test_color 0.1 0.2 0.3 1");
    ASSERT_EQ(kivo_namedcolor_get(S("kivo_test_color"), rgba), 1);
    EXPECT_DOUBLE_EQ(rgba[1], 0.2);
    eval("kivo setcolor kivo_test_color 1 1 1");
    eval("kivo setcolor kivo_test_color 1 1 1 1 1");
    eval("kivo setcolor 1 1 1 1 1");
    kivo_namedcolor_get(S("kivo_test_color"), rgba);
    EXPECT_DOUBLE_EQ(rgba[0], 0.1);
    EXPECT_EQ(kivo_namedcolor_get(S("kivo_test_unset_color"), rgba), 0);
}

// Overdrive by message, by option and under nested locks.
class Overdrive : public ::testing::Test {
protected:
    // Unlocks until the count is 0, then turns overdrive off, so the next test starts unlocked and
    // off.
    void TearDown() override {
        while (kivo_overdrivelock_count() > 0) object_method(app(), S("unlockoverdrive"), nullptr);
        object_attr_setlong(app(), S("overdrive"), 0);
    }
    // Direct call. The value travels as a pointer-sized argument.
    static void lock(long v) {
        object_method(app(), S("lockoverdrive"), reinterpret_cast<void *>(v));
    }
    static void unlock() {
        object_method(app(), S("unlockoverdrive"), nullptr);
    }
};

// "preempt" and "setoption overdrive" store the truth of their value in the preference and in
// g_kivo_preempt. "checkpreempt" reports it.
TEST_F(Overdrive, PreemptAndOptionSetTheTruth) {
    Reply r;
    eval("kivo preempt 5");
    EXPECT_EQ(preferences_overdrive_get(), 1);
    EXPECT_EQ(g_kivo_preempt, 1);
    EXPECT_EQ(r.ask("checkpreempt"), "int 1");
    eval("kivo setoption overdrive 0");
    EXPECT_EQ(g_kivo_preempt, 0);
    EXPECT_EQ(r.ask("checkpreempt"), "int 0");
}

// Each lock adds to a count and sets the state. A nested "off" keeps an "on" from an outer lock.
// The last unlock brings back the state from before the first lock, here 1 from "preempt 1".
TEST_F(Overdrive, LocksNestAndTheLastUnlockRestores) {
    eval("kivo preempt 1");
    lock(0);
    EXPECT_EQ(g_kivo_preempt, 0);
    EXPECT_EQ(kivo_overdrivelock_count(), 1);
    lock(1);
    EXPECT_EQ(g_kivo_preempt, 1);
    // A nested "off" leaves on what an outer lock turned on.
    lock(0);
    EXPECT_EQ(g_kivo_preempt, 1);
    unlock();
    unlock();
    EXPECT_EQ(kivo_overdrivelock_count(), 1);
    unlock();
    EXPECT_EQ(kivo_overdrivelock_count(), 0);
    EXPECT_EQ(g_kivo_preempt, 1);
    // An unlock without a lock changes nothing, and the count stays 0.
    unlock();
    EXPECT_EQ(kivo_overdrivelock_count(), 0);
    EXPECT_EQ(g_kivo_preempt, 1);
}

// As a text message, "lockoverdrive" changes neither the count nor the state.
TEST_F(Overdrive, LockMessagesAreDirectCallsOnly) {
    kivo::test::PostCapture capture;
    eval("kivo lockoverdrive 1");
    EXPECT_EQ(kivo_overdrivelock_count(), 0);
    EXPECT_EQ(g_kivo_preempt, 0);
}

} // namespace
