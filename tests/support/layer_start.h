// For a test binary that links one layer alone (kivo_add_test_binary LAYER):
// what the application's start-up would make of that layer, run once
// before the binary's first test, after the core's start-up.
#ifndef KIVO_TESTS_SUPPORT_LAYER_START_H
#define KIVO_TESTS_SUPPORT_LAYER_START_H

#include <gtest/gtest.h>

namespace kivo::test {

inline ::testing::Environment *at_layer_start(void (*start)()) {
    struct Start final : ::testing::Environment {
        explicit Start(void (*fn)()) : fn(fn) {}
        void SetUp() override { fn(); }
        void (*fn)();
    };
    return ::testing::AddGlobalTestEnvironment(new Start(start));
}

} // namespace kivo::test

#endif
