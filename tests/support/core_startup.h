// The start of the core layer alone (platform, kernel, runtime, console,
// files), for test binaries that link only the core: its hooks and its
// initialisers, in the order the application's start-up runs them, and
// nothing of a higher layer. The higher layers' hooks stay null.
#ifndef KIVO_TESTS_SUPPORT_CORE_STARTUP_H
#define KIVO_TESTS_SUPPORT_CORE_STARTUP_H

namespace kivo::test {

// 0 on success. Runs once per process.
long core_startup();

} // namespace kivo::test

#endif
