// Entry of the test binaries of the core layer, which link the core alone
// (libkivo_layer_core.so, no UI library): a private home folder, the core's
// start-up, then the tests. No main-thread event handler: the application
// makes that; the core's hooks mark work for the test's own pump
// (core_pump.h), and deferred calls wait for the test that services them.
#include <gtest/gtest.h>

#include "console/post_internal.h"
#include "core_pump.h"
#include "core_startup.h"
#include "kivo/kivo.h"
#include "private_home.h"

int main(int argc, char **argv) {
    ::testing::InitGoogleTest(&argc, argv);
    if (!kivo::test::make_private_home()) return 2;
    kivo::test::core_pump_register();
    if (kivo::test::core_startup() != 0) return 2;
    // What start-up posted is not any test's: tests begin with an empty console.
    kivo::post::early_take();
    // Tests run on virtual time; timer tests start the thread themselves.
    systimer_stop();
    return RUN_ALL_TESTS();
}
