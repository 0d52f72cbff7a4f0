// The test build's leak count at exit: a test binary whose tests leave a
// component of ours alive ends with a failing status and names the classes
// and counts. Each case runs this binary again as a child, with the one
// disabled test below that makes the components and leaves them or not.
#include <gtest/gtest.h>

#include <juce_gui_basics/juce_gui_basics.h>

#include "ui/leak_detector.h"

#include <array>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <sys/wait.h>
#include <unistd.h>

#include "windows/kivoviewport.h"

namespace {

// A component of the test's own, counted in this binary; KivoViewport is
// made inside the library and counted there.
class DeliberateLeak : public juce::Component {
public:
    DeliberateLeak() = default;

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(DeliberateLeak)
};

struct ChildRun {
    int status = -1;
    std::string output;
};

ChildRun run_child(const char *mode) {
    std::array<char, 4096> self{};
    const ssize_t n = readlink("/proc/self/exe", self.data(), self.size() - 1);
    if (n <= 0) return {};
    // The child's own sanitizer leak check is not what is tested here.
    const std::string cmd = std::string("KIVO_TEST_LEAK_MODE=") + mode + " ASAN_OPTIONS=detect_leaks=0 '" +
                            std::string(self.data(), n) +
                            "' --gtest_also_run_disabled_tests --gtest_filter=LeakCheck.DISABLED_Child 2>&1";
    ChildRun r;
    FILE *p = popen(cmd.c_str(), "r");
    if (!p) return r;
    char buf[512];
    while (fgets(buf, sizeof buf, p)) r.output += buf;
    const int w = pclose(p);
    r.status = WIFEXITED(w) ? WEXITSTATUS(w) : -1;
    return r;
}

} // namespace

// Run only as the child of the cases below.
TEST(LeakCheck, DISABLED_Child) {
    const char *mode = std::getenv("KIVO_TEST_LEAK_MODE");
    ASSERT_NE(mode, nullptr);
    auto own = std::make_unique<DeliberateLeak>();
    auto view = std::make_unique<KivoViewport>("leak check");
    view->setViewedComponent(new juce::Component(), true);
    // Both counted while alive, in whichever module made them.
    const std::string alive = kivo::leaks::describe(kivo::leaks::live());
    EXPECT_NE(alive.find("1 DeliberateLeak"), std::string::npos) << alive;
    EXPECT_NE(alive.find("1 KivoViewport"), std::string::npos) << alive;
    if (std::string(mode) == "leak") {
        (void)own.release();
        (void)view.release();
    }
}

TEST(LeakCheck, ExitFailsNamingEachLeakedClassAndCount) {
    const ChildRun r = run_child("leak");
    EXPECT_NE(r.status, 0) << r.output;
    EXPECT_NE(r.output.find("kivo: leaked at exit: 1 DeliberateLeak, 1 KivoViewport\n"), std::string::npos)
        << r.output;
    // The test itself passed: the failure is the exit's.
    EXPECT_NE(r.output.find("[  PASSED  ] 1 test"), std::string::npos) << r.output;
}

TEST(LeakCheck, ExitIsCleanWhenEverythingWasFreed) {
    const ChildRun r = run_child("free");
    EXPECT_EQ(r.status, 0) << r.output;
    EXPECT_EQ(r.output.find("leaked at exit"), std::string::npos) << r.output;
}
