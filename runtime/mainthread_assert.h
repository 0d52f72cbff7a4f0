/*
 * KIVO_ASSERT_MAIN_THREAD(): the first statement of a function whose
 * header says "main thread only". In the sanitizer builds (the build
 * defines KIVO_SANITIZE_BUILD) a call from another thread aborts at once,
 * naming the function, instead of racing with the main thread and failing
 * somewhere far away later; elsewhere it compiles to nothing.
 *
 * Before systhread_init has recorded the main thread (a test that never
 * starts Kivo), every thread passes.
 */
#ifndef KIVO_RUNTIME_MAINTHREAD_ASSERT_H
#define KIVO_RUNTIME_MAINTHREAD_ASSERT_H

#include "kivo/export.h"

namespace kivo::runtime {
// Aborts with a message naming function when called off the main thread.
KIVO_INTERNAL void assert_main_thread(const char *function);
} // namespace kivo::runtime

#ifdef KIVO_SANITIZE_BUILD
#define KIVO_ASSERT_MAIN_THREAD() ::kivo::runtime::assert_main_thread(__func__)
#else
#define KIVO_ASSERT_MAIN_THREAD() ((void)0)
#endif

#endif
